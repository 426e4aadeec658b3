// The diagnostics report: its facts, the recent log with every secret scrubbed, a user-only file,
// and `norvane --diagnostics FILE` reading the user's log file.
#include "app/command_line.h"
#include "app/diagnostics.h"
#include "build_info.h"
#include "core/errors.h"
#include "core/log.h"
#include "support/scoped_environment.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
const QString kPrivateKey = QStringLiteral("mzWAdEL2o/sPikCEjZ4LhT5aFfcifOhyTH75KuXNRzM=");

QString contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
}  // namespace

class DiagnosticsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void scrubsSecrets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");  // context that must stay readable

        QTest::newRow("configuration key line")
            << "PrivateKey = " + kPrivateKey << kPrivateKey << "PrivateKey = ";
        QTest::newRow("preshared key without spaces")
            << "presharedkey=" + kPrivateKey << kPrivateKey << "presharedkey=";
        QTest::newRow("bare key") << "peer " + kPrivateKey + " gone" << kPrivateKey << "peer ";
        QTest::newRow("bearer header") << "Authorization: Bearer s3ss10n-t0k3n, retrying"
                                       << "s3ss10n-t0k3n"
                                       << ", retrying";
        QTest::newRow("JSON password with spaces and an escaped quote")
            << "{\"email\": \"alex@example.com\", \"password\": \"hunter 2 \\\"quoted\\\"\"}"
            << "hunter 2"
            << "alex@example.com";
        QTest::newRow("JSON token") << "{\"jwt_token\":\"abc.def.ghi\",\"ok\":true}"
                                    << "abc.def.ghi"
                                    << "\"ok\":true";
        QTest::newRow("token in a query") << "GET /x?token=q-secret&server=ca"
                                          << "q-secret"
                                          << "server=ca";
        QTest::newRow("configuration path") << "GET /get-config/cfg-t0ken?server=ca 200"
                                            << "cfg-t0ken"
                                            << "?server=ca 200";
        QTest::newRow("JSON Web Token alone")
            << "restored eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl here"
            << "eyJzdWIiOiIxIn0"
            << " here";
    }

    void scrubsSecrets() {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        const QString scrubbed = scrubSecrets(text);
        QVERIFY2(!scrubbed.contains(secret), qPrintable(scrubbed));
        QVERIFY2(scrubbed.contains(kept), qPrintable(scrubbed));
    }

    void leavesOrdinaryLinesAlone_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("failure") << "Startup unblock error: nft: exit=1 out= err=busy";
        QTest::newRow("request") << "GET /api/products 200";
        QTest::newRow("token read, no value") << "Token read error: The keyring is locked";
    }

    void leavesOrdinaryLinesAlone() {
        QFETCH(QString, line);
        QCOMPARE(scrubSecrets(line), line);
    }

    void reportCarriesTheFactsAndTheScrubbedLog() {
        const QString report = diagnosticsReport(
            QStringLiteral("running (net.norvane.Helper1)"), QStringLiteral("/home/a/norvane.log"),
            {QStringLiteral("Load error: timeout"), "PrivateKey = " + kPrivateKey});
        for (const QString& fact :
             {QStringLiteral("Version: ") + QLatin1String(build::kVersion),
              QStringLiteral("Build type: ") + QLatin1String(build::kBuildType),
              QStringLiteral("Qt: ") + QLatin1String(qVersion()),
              QStringLiteral("Privileged helper: running (net.norvane.Helper1)"),
              QStringLiteral("Log file: /home/a/norvane.log"),
              QStringLiteral("Load error: timeout"), QStringLiteral("Platform: ")}) {
            QVERIFY2(report.contains(fact), qPrintable(fact));
        }
        QVERIFY(!report.contains(kPrivateKey));
    }

    void writesAUserOnlyFileInPlaceOfAnOldOne() {
        const QString path = dir_.filePath(QStringLiteral("old-report.txt"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and longer report\n");
        old.close();
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadOther));

        writeDiagnostics(path, QStringLiteral("report\n"));

        QCOMPARE(contentOf(path), QStringLiteral("report\n"));
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        try {
            writeDiagnostics(dir_.filePath(QStringLiteral("missing/report.txt")), {});
            QFAIL("a report in a missing directory was taken as written");
        } catch (const Error& error) {
            QVERIFY(error.text().contains(QLatin1String("missing/report.txt")));
        }
    }

    // The command reads the log the client writes: the user's state directory, rotated files too.
    void commandReportsTheUsersRecentLog() {
        ScopedEnvironment state("XDG_STATE_HOME",
                                dir_.filePath(QStringLiteral("state")).toLocal8Bit());
        LogCapture console;
        setLogFile({defaultLogFilePath(), 60, 3});
        logLine(QStringLiteral("Dashboard load error: 500"));
        logLine(QStringLiteral("Connected"));
        setLogFile({});
        // A secret that reached the file some other way (never through logLine: the suite's own
        // scan would rightly flag it there).
        QFile log(defaultLogFilePath());
        QVERIFY(log.open(QIODevice::Append));
        log.write("PrivateKey = " + kPrivateKey.toUtf8() + "\n");
        log.close();

        CommandLine command;
        command.action = CommandLine::Action::WriteDiagnostics;
        command.diagnosticsFile = dir_.filePath(QStringLiteral("report.txt"));
        QCOMPARE(runCommand(command), 0);
        const QString report = contentOf(command.diagnosticsFile);
        QVERIFY(report.contains(QLatin1String("Dashboard load error: 500")));
        QVERIFY(report.contains(QLatin1String("Connected")));
        QVERIFY(report.contains(QLatin1String("PrivateKey = <removed>")));
        QVERIFY(!report.contains(kPrivateKey));
        QVERIFY(report.contains(QLatin1String("Privileged helper: ")));
    }
};

QTEST_GUILESS_MAIN(DiagnosticsTest)
#include "tst_diagnostics.moc"
