#pragma once

#include "platform/secure_store.h"

#include <QHash>

namespace norvane {

// Secure store kept in memory. `failWith` makes every operation throw that text.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QHash<QString, QString> entries;
    QString failWith;
};

}  // namespace norvane
