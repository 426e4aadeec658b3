#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <cstdio>
#include <memory>

namespace norvane {
namespace {

constexpr QFileDevice::Permissions kUserOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kUserOnlyDirectory =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Lines come from more than one thread (the secure store has its own): one at a time.
QRecursiveMutex& logLock() {
    static QRecursiveMutex instance;
    return instance;
}

LogSink& sink() {
    static LogSink instance;
    return instance;
}

void writeConsole(const QString& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

// Appends lines to one file, rotating it by size. The file stays open between lines and every
// line is flushed, so a crash loses nothing that was logged before it.
class FileLogWriter {
public:
    explicit FileLogWriter(LogFile settings) : settings_(std::move(settings)) {}

    // Answers an error text, or an empty one when the line was written.
    QString append(const QString& line) {
        const QByteArray bytes = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                                  QLatin1Char(' ') + line + QLatin1Char('\n'))
                                     .toUtf8();
        if (!file_.isOpen()) {
            if (const QString error = open(); !error.isEmpty()) return error;
        }
        if (size_ > 0 && size_ + bytes.size() > settings_.rotateAt) {
            file_.close();
            rotate();
            if (const QString error = open(); !error.isEmpty()) return error;
        }
        if (file_.write(bytes) != bytes.size() || !file_.flush()) return file_.errorString();
        size_ += bytes.size();
        return {};
    }

    const QString& path() const { return settings_.path; }

private:
    QString open() {
        const QString directory = QFileInfo(settings_.path).absolutePath();
        if (!QFileInfo::exists(directory)) {
            const QString parent = QFileInfo(directory).absolutePath();
            if (!QDir().mkpath(parent) || !QDir().mkdir(directory, kUserOnlyDirectory)) {
                return QStringLiteral("cannot create directory %1").arg(directory);
            }
        }
        file_.setFileName(settings_.path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append, kUserOnlyFile)) {
            return file_.errorString();
        }
        // A file left by something else keeps its own mode otherwise.
        file_.setPermissions(kUserOnlyFile);
        size_ = file_.size();
        return {};
    }

    void rotate() {
        QFile::remove(rotatedLogPath(settings_.path, settings_.keep));
        for (int generation = settings_.keep - 1; generation >= 0; --generation) {
            QFile::rename(rotatedLogPath(settings_.path, generation),
                          rotatedLogPath(settings_.path, generation + 1));
        }
        // With keep 0 the file itself was the oldest and is gone now.
        size_ = 0;
    }

    LogFile settings_;
    QFile file_;
    qint64 size_ = 0;
};

std::unique_ptr<FileLogWriter>& fileLog() {
    static std::unique_ptr<FileLogWriter> instance;
    return instance;
}

void writeFile(const QString& line) {
    if (!fileLog()) return;
    const QString error = fileLog()->append(line);
    if (error.isEmpty()) return;
    const QString path = fileLog()->path();
    fileLog().reset();
    writeConsole(QStringLiteral("Log file error: %1: %2").arg(path, error));
}

}  // namespace

void logLine(const QString& rawLine) {
    // A tool's multi-line error text must not split one event into several lines.
    const QString line =
        QString(rawLine).replace(u'\n', QLatin1String("\\n")).replace(u'\r', QLatin1String("\\r"));
    const QMutexLocker locked(&logLock());
    writeConsole(line);
    writeFile(line);
}

void setLogSink(LogSink newSink) {
    const QMutexLocker locked(&logLock());
    sink() = std::move(newSink);
}

void setLogFile(const LogFile& file) {
    const QMutexLocker locked(&logLock());
    fileLog().reset(file.path.isEmpty() ? nullptr : new FileLogWriter(file));
}

QString rotatedLogPath(const QString& path, int generation) {
    return generation == 0 ? path : path + QLatin1Char('.') + QString::number(generation);
}

QStringList recentLogLines(const QString& path, int count, int keep) {
    QStringList lines;
    for (int generation = 0; generation <= keep && lines.size() < count; ++generation) {
        QFile file(rotatedLogPath(path, generation));
        if (!file.open(QIODevice::ReadOnly)) continue;
        QStringList older = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!older.isEmpty() && older.last().isEmpty()) older.removeLast();
        const qsizetype wanted = qMin<qsizetype>(count - lines.size(), older.size());
        lines = older.mid(older.size() - wanted) + lines;
    }
    return lines;
}

}  // namespace norvane
