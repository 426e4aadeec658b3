#pragma once

#include <QByteArray>
#include <QString>

namespace devservice {

// Initialises libsodium once; every helper below calls it, so callers need not.
// Throws std::runtime_error when the library cannot be initialised.
void ensureSodium();

// Argon2id hash in libsodium's self-describing string form, with the interactive limits.
QByteArray hashPassword(const QString& password);

// True when `password` matches a hash made by hashPassword (or any crypto_pwhash_str hash).
bool verifyPassword(const QByteArray& hash, const QString& password);

// `byteCount` random bytes as URL-safe base64 without padding: safe in paths and query strings.
QString randomUrlToken(int byteCount = 32);

struct WireGuardKeyPair {
    QString privateKey;  // standard base64 with padding, 44 characters
    QString publicKey;
};

// A fresh Curve25519 key pair with the private key clamped the way WireGuard clamps it.
WireGuardKeyPair generateWireGuardKeyPair();

}  // namespace devservice
