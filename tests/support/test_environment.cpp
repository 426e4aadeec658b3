#include "support/test_environment.h"

#include "core/app_paths.h"
#include "core/log.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

namespace norvane::test {
namespace {
// Every test process keeps its files apart from the user's own.
void prepareTestProcess() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QStandardPaths::setTestModeEnabled(true);
}
Q_COREAPP_STARTUP_FUNCTION(prepareTestProcess)
}  // namespace

Timings shortTimings() {
    Timings values;
    values.requestTimeout = milliseconds(400);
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
    setLogSink([this](const QString& line) { lines.append(line); });
}

LogCapture::~LogCapture() { setLogSink({}); }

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

void useServiceAt(const QString& base) {
    setEndpoints({base, base + QStringLiteral("/ip"), base + QStringLiteral("/stayport")});
}

QQuickItem* findQuickItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findQuickItem(child, name)) return found;
    }
    return nullptr;
}

MemorySecureStore* installMemorySecureStore() {
    return Seam<SecureStore>::install(std::make_unique<MemorySecureStore>());
}

}  // namespace norvane::test
