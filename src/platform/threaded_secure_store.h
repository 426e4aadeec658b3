#pragma once

#include "platform/secure_store.h"

#include <QThread>

#include <functional>
#include <memory>

namespace norvane {

// Another secure store, run on a thread of its own. The store is made there and does all its
// work there (loading its libraries, opening its session with the keyring daemon, its jobs and
// their callbacks); each call is handed to that thread and its answer, or its failure as it was
// thrown, comes back to the caller's thread. The client's first screen waits on a read of the
// store, and a system store's first use costs more than drawing that screen: on its own thread it
// no longer holds up the window. Calls may overlap, as they may on the store itself.
// Destroying it stops the thread; a call still under way then never answers.
class ThreadedSecureStore : public SecureStore {
public:
    using Make = std::function<std::unique_ptr<SecureStore>()>;

    // Starts the thread and makes the store there with `make`.
    explicit ThreadedSecureStore(Make make);
    ~ThreadedSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    enum class Operation { Read, Write, Remove };
    // Runs the operation on the store's thread and answers what it answered (a read's value,
    // nothing for the others) or threw.
    QCoro::Task<std::optional<QString>> onStoreThread(Operation operation, QString key,
                                                      QString value);
    static QCoro::Task<std::optional<QString>> perform(SecureStore& store, Operation operation,
                                                       QString key, QString value);

    QThread thread_;
    std::unique_ptr<QObject> home_;  // lives on thread_: the calls are queued to it
    std::unique_ptr<SecureStore> store_;
};

}  // namespace norvane
