#include "platform/disk_flush.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace norvane {

bool flushToDisk(const QString& directory, const QStringList&) {
    // One flush of the file system that holds the directory covers every file written into it
    // and the renames that put them in place.
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return false;
    const bool flushed = ::syncfs(descriptor) == 0;
    ::close(descriptor);
    return flushed;
}

}  // namespace norvane
