#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

// Files that hold one text protected for the current user (stored values, cached
// configurations). Every failure is thrown as an Error for the caller's log line.
namespace norvane::protected_file {

// Replaces the whole file at `path` with `bytes` through a temporary file renamed over it, so a
// reader (or a second writer) sees the old content or the new, never a mixture. The file is
// readable by the user alone.
void writeOwnerOnly(const QString& path, const QByteArray& bytes);

// The file's text: its bytes unprotected and decoded as UTF-8. Bytes that cannot be unprotected
// are taken as UTF-8 plain text as they stand; bytes that are not UTF-8 fail.
QCoro::Task<QString> readText(QString path);

}  // namespace norvane::protected_file
