/*
 * Wraps the libsodium calls the service needs: one-time library setup, Argon2id password hashing
 * and checking, random URL-safe tokens, and Curve25519 key pairs. Each public helper calls
 * ensureSodium first. toBase64 is the shared encoder behind the token and key helpers.
 */
#include "crypto_helpers.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace devservice {

void ensureSodium() {
    // sodium_init is idempotent and answers 1 when it already ran.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

QByteArray hashPassword(const QString& password) {
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(
            out.data(), utf8.constData(), static_cast<unsigned long long>(utf8.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    // crypto_pwhash_str writes a NUL-terminated string, and this constructor copies up to that
    // NUL, so the unused tail of the buffer is dropped.
    return QByteArray(out.data());
}

bool verifyPassword(const QByteArray& hash, const QString& password) {
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    // crypto_pwhash_str_verify reads a NUL-terminated string; QByteArray guarantees one.
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

// sodium_base64_encoded_len counts the terminating NUL too, so the buffer has one spare byte and
// the conversion stops before it.
static QString toBase64(const unsigned char* bytes, size_t size, int variant) {
    QByteArray out(static_cast<qsizetype>(sodium_base64_encoded_len(size, variant)), '\0');
    sodium_bin2base64(out.data(), static_cast<size_t>(out.size()), bytes, size, variant);
    return QString::fromLatin1(out.constData());  // stops at the terminating NUL
}

QString randomUrlToken(int byteCount) {
    ensureSodium();
    // A byteCount of 32 yields 43 characters. No padding is added because the variant omits it.
    QByteArray bytes(byteCount, '\0');
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return toBase64(reinterpret_cast<const unsigned char*>(bytes.constData()),
                    static_cast<size_t>(bytes.size()), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

WireGuardKeyPair generateWireGuardKeyPair() {
    ensureSodium();
    std::array<unsigned char, crypto_scalarmult_SCALARBYTES> secret{};
    std::array<unsigned char, crypto_scalarmult_BYTES> pub{};
    randombytes_buf(secret.data(), secret.size());
    // These three steps clamp the scalar: they clear the low three bits of the first byte, clear
    // the top bit of the last byte and set its second-highest bit.
    secret[0] &= 248;
    secret[31] &= 127;
    secret[31] |= 64;
    if (crypto_scalarmult_base(pub.data(), secret.data()) != 0) {
        throw std::runtime_error("could not derive a WireGuard public key");
    }
    WireGuardKeyPair pair{
        toBase64(secret.data(), secret.size(), sodium_base64_VARIANT_ORIGINAL),
        toBase64(pub.data(), pub.size(), sodium_base64_VARIANT_ORIGINAL),
    };
    // The secret is wiped from the stack buffer once it has been encoded, so only the returned
    // text still holds it.
    sodium_memzero(secret.data(), secret.size());
    return pair;
}

}  // namespace devservice
