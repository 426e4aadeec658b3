#pragma once

#include "platform/secure_store.h"

#include <QString>

namespace norvane {

// The system's secret store (Credential Manager, Secret Service, Keychain) through QtKeychain,
// all entries under one service name.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service) : service_(std::move(service)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString service_;
};

}  // namespace norvane
