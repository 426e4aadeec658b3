// What a development build adds for the lab: another account service on the command line, and
// a test certificate authority trusted beside the system's store.
#include "app/command_line.h"
#include "core/errors.h"
#include "core/tls_trust.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// The repository's tool issues the authority and a server certificate for 127.0.0.1 in `dir`.
bool makeTestAuthority(const QString& dir) {
    QProcess tool;
    tool.start(QStringLiteral(NORVANE_TEST_DATA_DIR "/../../tools/test-ca/make-test-ca.sh"),
               {dir, QStringLiteral("127.0.0.1")});
    return tool.waitForFinished(60'000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

QString loginFailure(ApiService& api) {
    try {
        awaitTask(api.login(QStringLiteral("a@example.com"), QStringLiteral("pw")));
        return {};
    } catch (const std::exception& error) {
        return errorText(error);
    }
}
}  // namespace

class DeveloperOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void accountService_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("error");  // a part of the error text, or empty

        QTest::newRow("https origin with a port")
            << QStringList{"--account-service", "https://192.0.2.130:8443"}
            << "https://192.0.2.130:8443"
            << "";
        QTest::newRow("http origin")
            << QStringList{"--account-service=http://127.0.0.1:8787"} << "http://127.0.0.1:8787"
            << "";
        QTest::newRow("a path") << QStringList{"--account-service", "https://192.0.2.130/api"} << ""
                                << "origin";
        QTest::newRow("a trailing slash")
            << QStringList{"--account-service", "https://192.0.2.130/"} << ""
            << "origin";
        QTest::newRow("another scheme")
            << QStringList{"--account-service", "file:///etc/passwd"} << ""
            << "origin";
        QTest::newRow("credentials in it")
            << QStringList{"--account-service", "https://u:p@192.0.2.130"} << ""
            << "origin";
        QTest::newRow("no value") << QStringList{"--account-service"} << ""
                                  << "account-service";
    }

    void accountService() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const CommandLine parsed = parseCommandLine(QStringList{"norvane"} + arguments);
        QCOMPARE(parsed.action,
                 error.isEmpty() ? CommandLine::Action::RunClient : CommandLine::Action::Invalid);
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        if (error.isEmpty()) QTEST(parsed.accountService, "service");
    }

    // Trusted at start, before any request, as the client does: the authority's server gets in,
    // one signed by another authority still does not.
    void trustedAuthorityLetsTheClientIn() {
        QTemporaryDir trusted, other;
        if (!makeTestAuthority(trusted.path()) || !makeTestAuthority(other.path())) {
            QSKIP("no openssl tool");
        }
        QCOMPARE(trustCertificateAuthorities(trusted.filePath("ca.pem")), 1);
        TestClient client;
        for (const bool isTrusted : {true, false}) {
            const QTemporaryDir& dir = isTrusted ? trusted : other;
            TestHttpServer server;
            QVERIFY(server.listenTls(dir.filePath("server.pem"), dir.filePath("server.key")));
            server.setRoute("POST", "/api/login",
                            Route::json(R"({"token": "t", "password_changed": true})"));
            useServiceAt(server.baseUrl());
            const QString failure = loginFailure(client->api);
            QVERIFY2(failure.isEmpty() == isTrusted, qPrintable(failure));
            QVERIFY(!failure.startsWith("TimeoutError"));
            QCOMPARE(server.requests.size(), isTrusted ? 1 : 0);
        }
    }

    void unreadableAuthorityFails_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("no certificate in it") << QByteArray("not a certificate\n");
    }

    void unreadableAuthorityFails() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("ca.pem");
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        try {
            trustCertificateAuthorities(path);
            QFAIL("an unusable file was taken");
        } catch (const Error& error) {
            QCOMPARE(error.text(), QStringLiteral("Trusted certificates unreadable: ") + path);
        }
    }
};

QTEST_MAIN(DeveloperOptionsTest)
#include "tst_developer_options.moc"
