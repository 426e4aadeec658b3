/*
 * Seals and opens data with libsodium's secretbox under one random key. The key is kept
 * base64-encoded in the secure store and cached after its first load. Sealed data is the marker,
 * then a fresh nonce, then the box with its tag. protect creates the key when none exists;
 * unprotect never does, so data sealed before the key was lost opens to nothing.
 */
#include "platform/linux/sodium_data_protection.h"

#include "core/async.h"
#include "core/errors.h"

#include <sodium.h>

#include <exception>

namespace norvane {

const QString SodiumDataProtection::kKeyEntry = QStringLiteral("data_protection_key");
// Never the start of text a user typed: it opens with a NUL byte.
const QByteArray SodiumDataProtection::kMarker = QByteArrayLiteral("\0NVDP1");

namespace {
// Views a byte array's storage as the unsigned bytes libsodium's functions take.
const auto* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
auto* bytesOf(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }
}  // namespace

SodiumDataProtection::SodiumDataProtection(SecureStore& store) : store_(store) {}

QCoro::Task<std::optional<QByteArray>> SodiumDataProtection::key(bool create) {
    // One look-up at a time: two first uses running side by side must not each make a key,
    // or whatever was sealed under the first would be lost when the second replaced it.
    while (loading_) co_await SignalWait(this, &SodiumDataProtection::keySettled);
    // Once a load has settled with a key, every later call answers the cached key without reading
    // the store.
    if (!key_.isEmpty()) co_return key_;

    loading_ = true;
    std::optional<QByteArray> found;
    // The failure is held rather than thrown at once, so loading_ is cleared and waiters are woken
    // first. Without this they would wait forever.
    std::exception_ptr failure;
    try {
        if (sodium_init() < 0) throw Error(QStringLiteral("Data protection unavailable"));
        const std::optional<QString> stored = co_await store_.read(kKeyEntry);
        if (stored) {
            const QByteArray decoded = QByteArray::fromBase64(stored->toLatin1());
            // A damaged entry can open nothing; it counts as no key.
            if (decoded.size() == crypto_secretbox_KEYBYTES) found = decoded;
        }
        if (!found && create) {
            // A new key is written to the store before it is cached, so a write that throws leaves
            // no key in memory.
            QByteArray fresh(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
            randombytes_buf(bytesOf(fresh), size_t(fresh.size()));
            co_await store_.write(kKeyEntry, QString::fromLatin1(fresh.toBase64()));
            found = fresh;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (found) key_ = *found;
    loading_ = false;
    // Wakes every waiter; each re-checks loading_ and then the cache in its loop.
    emit keySettled();
    if (failure) std::rethrow_exception(failure);
    co_return found;
}

QCoro::Task<QByteArray> SodiumDataProtection::protect(QByteArray plain) {
    const std::optional<QByteArray> secret = co_await key(true);
    // Sized as marker, nonce, tag and plain text together, all laid out in this one buffer.
    QByteArray sealed(
        kMarker.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(),
        Qt::Uninitialized);
    std::copy(kMarker.cbegin(), kMarker.cend(), sealed.begin());
    unsigned char* nonce = bytesOf(sealed) + kMarker.size();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // The box (tag, then cipher text) is written directly after the nonce.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytesOf(plain),
                          (unsigned long long)plain.size(), nonce, bytesOf(*secret));
    co_return sealed;
}

QCoro::Task<std::optional<QByteArray>> SodiumDataProtection::unprotect(QByteArray data) {
    const qsizetype overhead =
        kMarker.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Data without the marker, or too short to hold a nonce and a tag, is not in this format and
    // opens to nothing.
    if (!data.startsWith(kMarker) || data.size() < overhead) co_return std::nullopt;
    // Opening never creates a key: with no stored key there is nothing it could open.
    const std::optional<QByteArray> secret = co_await key(false);
    if (!secret) co_return std::nullopt;
    const unsigned char* nonce = bytesOf(data) + kMarker.size();
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    QByteArray plain(data.size() - overhead, Qt::Uninitialized);
    // A wrong key or any changed byte fails the check, which is answered as nothing rather than as
    // an error.
    if (crypto_secretbox_open_easy(
            bytesOf(plain), box,
            (unsigned long long)(data.size() - kMarker.size() - crypto_secretbox_NONCEBYTES), nonce,
            bytesOf(*secret)) != 0) {
        co_return std::nullopt;
    }
    co_return plain;
}

}  // namespace norvane
