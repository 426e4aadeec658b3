#include "platform/disk_flush.h"

#include <QDir>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace norvane {

bool flushToDisk(const QString& directory, const QStringList& files) {
    // NTFS has no flush of a whole directory: each file's buffers are flushed on their own,
    // which the renames are journaled with.
    bool flushed = true;
    for (const QString& name : files) {
        const std::wstring path =
            QDir::toNativeSeparators(QDir(directory).filePath(name)).toStdWString();
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            flushed = false;
            continue;
        }
        flushed = FlushFileBuffers(file) && flushed;
        CloseHandle(file);
    }
    return flushed;
}

}  // namespace norvane
