#include "core/log.h"

#include <cstdio>

namespace norvane {
namespace {
LogSink& sink() {
    static LogSink instance;
    return instance;
}
}  // namespace

void logLine(const QString& rawLine) {
    const QString line = QString(rawLine).replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void setLogSink(LogSink newSink) { sink() = std::move(newSink); }

}  // namespace norvane
