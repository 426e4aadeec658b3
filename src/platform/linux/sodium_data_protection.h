#pragma once

#include "platform/data_protection.h"
#include "platform/secure_store.h"

#include <QObject>
#include <QString>

namespace norvane {

// Per-user protection with authenticated encryption (XSalsa20-Poly1305) under one random
// 256-bit key per user, created on first use and kept, base64-encoded, in the user's secret
// store. The key is read once and then held for the life of the process.
//
// Protected form: the marker, a fresh random nonce, then the sealed bytes. Anything without the
// marker, too short to hold a nonce and a tag, or failing authentication (altered, or sealed
// under another key) cannot be unprotected and answers nothing. So does everything when the
// secret store holds no key: unprotecting never creates one.
class SodiumDataProtection : public QObject, public DataProtection {
    Q_OBJECT
public:
    static const QString kKeyEntry;
    static const QByteArray kMarker;

    explicit SodiumDataProtection(SecureStore& store);

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) override;

signals:
    void keySettled();

private:
    // The key, read from the store once; with `create`, made and stored when there is none.
    QCoro::Task<std::optional<QByteArray>> key(bool create);

    SecureStore& store_;
    QByteArray key_;  // empty until read or created
    bool loading_ = false;
};

}  // namespace norvane
