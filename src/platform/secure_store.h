#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

// A per-user key-value store whose values are protected with the user's credentials.
// Every failure of the store itself is thrown as an Error.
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
