#include "support/test_environment.h"

#include "core/app_paths.h"
#include "core/log.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

namespace norvane::test {
namespace {

// Where the suite's secret scan finds what this process wrote: the directory named by
// NORVANE_TEST_OUTPUT_DIR (set by tests/CMakeLists.txt), or nowhere.
QString scanDirectory() {
    const QString root = qEnvironmentVariable("NORVANE_TEST_OUTPUT_DIR");
    if (root.isEmpty()) return {};
    return QDir(root).filePath(
        QStringLiteral("%1-%2")
            .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
            .arg(QCoreApplication::applicationPid()));
}

void keepLine(const QString& line) {
    static QFile* file = [] {
        const QString directory = scanDirectory();
        if (directory.isEmpty() || !QDir().mkpath(directory)) return static_cast<QFile*>(nullptr);
        auto* opened = new QFile(QDir(directory).filePath(QStringLiteral("log.txt")));
        if (!opened->open(QIODevice::WriteOnly | QIODevice::Append))
            return static_cast<QFile*>(nullptr);
        return opened;
    }();
    if (!file) return;
    file->write(line.toUtf8() + '\n');
    file->flush();
}

// Copies the application-support directory as it stands (the files the code under test wrote
// there) for the scan; the test's scratch home is gone by the time the suite ends.
void keepFiles() {
    const QString directory = scanDirectory();
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (directory.isEmpty() || support.isEmpty() || !QFileInfo(support).isDir()) return;
    static int snapshot = 0;
    const QString target = QDir(directory).filePath(QStringLiteral("files-%1").arg(++snapshot));
    QDirIterator it(support, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString copy = QDir(target).filePath(QDir(support).relativeFilePath(source));
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::copy(source, copy);
    }
}

// Log lines go to standard error as in the client, and to the scan.
void defaultTestSink(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
    keepLine(line);
}

// Every test process keeps its files apart from the user's own.
void prepareTestProcess() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QStandardPaths::setTestModeEnabled(true);
    setLogSink(defaultTestSink);
    qAddPostRoutine(keepFiles);
}
Q_COREAPP_STARTUP_FUNCTION(prepareTestProcess)
}  // namespace

Timings shortTimings() {
    Timings values;
    // Long enough for a local reply on a loaded machine; the tests of the limit shorten it.
    values.requestTimeout = milliseconds(1'000);
    values.monitorInterval = milliseconds(60);
    values.afterConnectWait = milliseconds(40);
    values.signOutWait = milliseconds(40);
    values.quitWait = milliseconds(80);
    values.permissionRetryWait = milliseconds(20);
    values.checkoutReloadWait = milliseconds(100);
    // Messages are read right after they appear; a loaded machine must not let them expire first.
    // The test of their expiry shortens this itself.
    values.snackDuration = milliseconds(5'000);
    return values;
}

LogCapture::LogCapture() {
    setLogSink([this](const QString& line) {
        lines.append(line);
        keepLine(line);
    });
}

LogCapture::~LogCapture() {
    keepFiles();
    setLogSink(defaultTestSink);
}

QStringList LogCapture::withPrefix(const QString& prefix) const {
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(prefix)) found.append(line);
    }
    return found;
}

bool makeSelfSignedCertificate(const QString& dir, QString* certificatePath, QString* keyPath) {
    *certificatePath = dir + QStringLiteral("/cert.pem");
    *keyPath = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", *keyPath, "-out",
                   *certificatePath});
    return openssl.waitForFinished(30'000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

void useServiceAt(const QString& base) { setEndpoints(Endpoints::servedBy(base)); }

QQuickItem* findQuickItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findQuickItem(child, name)) return found;
    }
    return nullptr;
}

}  // namespace norvane::test
