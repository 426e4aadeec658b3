#pragma once

#include "core/errors.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

// The store cannot be used at all right now: none is running, it is locked, or the user refused
// access. Its text says so in words the user can act on; `detail` is the store's own report,
// for the log.
class StoreUnavailable : public Error {
public:
    StoreUnavailable(QString text, QString detail)
        : Error(std::move(text)), detail_(std::move(detail)) {}
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

// A per-user key-value store whose values are protected with the user's credentials.
// Every failure of the store itself is thrown as an Error; StoreUnavailable when the store as a
// whole is out of reach rather than one entry.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The entry's value, or nothing when there is no such entry.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Writes the entry, replacing any earlier value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removes the entry; removing an absent entry succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

}  // namespace norvane
