#pragma once

#include "platform/secure_store.h"

#include <QString>

#include <functional>

namespace norvane {

// The system's secret store (Credential Manager, Secret Service, Keychain) through QtKeychain,
// all entries under one service name. A failure of the store as a whole (none there, locked,
// access refused) is thrown as StoreUnavailable with a text the user can act on: the platform's
// `explain` names the cause when it can tell (it answers an empty text when it cannot), else the
// text follows QtKeychain's error code. The store's own report goes to the log.
class KeychainSecureStore : public SecureStore {
public:
    using Explain = std::function<QCoro::Task<QString>()>;

    explicit KeychainSecureStore(QString service, Explain explain = {})
        : service_(std::move(service)), explain_(std::move(explain)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QCoro::Task<> fail(int code, QString detail);

    QString service_;
    Explain explain_;
};

}  // namespace norvane
