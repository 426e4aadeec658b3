#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

// Files that hold one text protected for the current user (stored values, cached
// configurations). Every failure is thrown as an Error for the caller's log line.
namespace norvane {
class DataProtection;
}

namespace norvane::protected_file {

// How soon a written file is on the disk for good.
enum class Durability {
    Synced,    // before the write returns
    Deferred,  // with the caller's later flushToDisk() over the directory
};

// Replaces the whole file at `path` with `bytes` through a temporary file beside it (named
// "{file name}.XXXXXX") renamed over it, so a reader (or a second writer) sees the old content
// or the new, never a mixture. The file is readable by the user alone.
void writeOwnerOnly(const QString& path, const QByteArray& bytes,
                    Durability durability = Durability::Synced);

// Removes the temporary files that a write cut short (the process killed between the temporary
// file and the rename) left in `directory`: every file whose name is "{name}{suffix}." followed
// by six letters or digits. Failures are ignored: an orphan is only clutter.
void removeOrphanTemporaries(const QString& directory, const QString& suffix);

// The file's text: its bytes unprotected and decoded as UTF-8. Bytes that cannot be unprotected
// are taken as UTF-8 plain text as they stand; bytes that are not UTF-8 fail.
QCoro::Task<QString> readText(DataProtection& protection, QString path);

// readText's work on the bytes of a file already read.
QCoro::Task<QString> textOf(DataProtection& protection, QByteArray stored);

}  // namespace norvane::protected_file
