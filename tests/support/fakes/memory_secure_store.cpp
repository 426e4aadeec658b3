/*
 * Keeps secure-store entries in an in-memory hash; each of read, write and remove first throws
 * Error(failWith) when that text is set, and otherwise works on the hash alone.
 */
#include "support/fakes/memory_secure_store.h"

#include "core/errors.h"

namespace norvane {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    if (!failWith.isEmpty()) throw Error(failWith);
    const auto found = entries.constFind(key);
    // An absent key answers nullopt rather than throwing.
    if (found == entries.cend()) co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
    if (!failWith.isEmpty()) throw Error(failWith);
    entries.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
    if (!failWith.isEmpty()) throw Error(failWith);
    entries.remove(key);
    co_return;
}

}  // namespace norvane
