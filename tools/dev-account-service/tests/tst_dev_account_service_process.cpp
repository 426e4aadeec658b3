// Runs the built executable: the command line, the data-file errors and HTTPS.

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "test_http_client.h"

// Each slot starts the service as a separate process and judges it only by its exit, its stdout
// and stderr, and its network replies.
class TestDevAccountServiceProcess : public QObject {
    Q_OBJECT

private slots:
    void badDataFileExitsNamingIt_data();
    void badDataFileExitsNamingIt();
    void servesHttpsWithTheGivenCertificate();
};

// The rows cover a missing file, JSON that does not parse, and valid JSON naming a server absent
// from "servers". In the last case the message must give the JSON path of the bad field.
void TestDevAccountServiceProcess::badDataFileExitsNamingIt_data() {
    QTest::addColumn<QByteArray>("content");  // "-": the file does not exist
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing file") << QByteArray("-") << "cannot read";
    QTest::newRow("broken JSON") << QByteArray("{\"servers\": ") << "not valid JSON";
    QTest::newRow("unknown server")
        << QByteArray(R"({"servers": [], "products": [{"id": 1, "server": "x"}], "plans": [],
                          "accounts": []})")
        << "products[0].server: unknown server";
}

// Loading must fail before the service listens: a normal exit with a non-zero code, stderr naming
// the path followed by ": " and the problem, and nothing on stdout.
void TestDevAccountServiceProcess::badDataFileExitsNamingIt() {
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    const QString path = dir.filePath("broken-data.json");
    // The temporary directory starts empty, so skipping the write leaves the path absent.
    if (content != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess service;
    service.start(SERVICE_EXECUTABLE, {"--port", "0", "--data", path});
    // A service that hangs instead of exiting fails the row after 20 seconds rather than blocking
    // the run.
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QVERIFY(service.exitCode() != 0);
    const QString error = QString::fromUtf8(service.readAllStandardError());
    QVERIFY2(error.contains(path + ": ") && error.contains(problem), qPrintable(error));
    QVERIFY(service.readAllStandardOutput().isEmpty());
}

void TestDevAccountServiceProcess::servesHttpsWithTheGivenCertificate() {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty()) {
        QSKIP("the openssl command is not installed");
    }
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QProcess make;
    // -nodes leaves the key unencrypted, so the service loads it without a passphrase.
    make.start(openssl,
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout", key, "-out", cert});
    QVERIFY(make.waitForFinished(20000));
    QCOMPARE(make.exitCode(), 0);

    QProcess service;
    service.start(SERVICE_EXECUTABLE,
                  {"--port", "0", "--data", DEMO_DATA_FILE, "--tls-cert", cert, "--tls-key", key});
    // The guard kills the service on every exit path, including a failed QVERIFY, which returns
    // early from the slot.
    auto stop = qScopeGuard([&] {
        service.kill();
        service.waitForFinished();
    });
    QVERIFY(service.waitForStarted());
    QString line;
    // Output can arrive in pieces, so reading continues until the first line is complete; a
    // timeout reports whatever stderr held.
    while (!line.endsWith('\n')) {
        QVERIFY2(service.waitForReadyRead(20000), service.readAllStandardError().constData());
        line += QString::fromUtf8(service.readAllStandardOutput());
    }
    // The port must be non-zero, so the service reports the port it actually bound. The captured
    // base address is reused below.
    const auto listening =
        QRegularExpression("^Listening on (https://127\\.0\\.0\\.1:[1-9][0-9]*)\n$").match(line);
    QVERIFY2(listening.hasMatch(), qPrintable(line));

    TestHttpClient http(listening.captured(1));
    const QSslCertificate trusted = QSslCertificate::fromPath(cert).value(0);
    // Only these two errors against this exact certificate are accepted; any other certificate
    // problem still fails the request.
    http.expectSslErrors({QSslError(QSslError::SelfSignedCertificate, trusted),
                          QSslError(QSslError::HostNameMismatch, trusted)});
    const HttpResult ip = http.get("/ip");
    QCOMPARE(ip.error, QNetworkReply::NoError);
    QCOMPARE(ip.body, QByteArray("127.0.0.1\n"));

    // Addresses the service hands out point back over HTTPS.
    const QByteArray token = http.signIn("alex@example.com", "norvane-demo");
    const QString checkout = http.post("/api/subscribe", {{"plan_key", "premium"}}, token)
                                 .json()
                                 .value("checkout_url")
                                 .toString();
    QVERIFY2(checkout.startsWith(listening.captured(1) + "/checkout/"), qPrintable(checkout));

    // The request log goes to stderr, one line per request.
    QByteArray log;
    // QTRY_VERIFY polls, appending stderr each time until the subscribe line appears, since the
    // log may lag behind the reply.
    QTRY_VERIFY((log += service.readAllStandardError()).endsWith("POST /api/subscribe 200\n"));
    // The sign-in shows up as POST /api/login, in order between the other two requests.
    QVERIFY(log.startsWith("GET /ip 200\nPOST /api/login 200\n"));

    // Without accepting that certificate the connection fails.
    TestHttpClient strict(listening.captured(1));
    QCOMPARE(strict.get("/ip").error, QNetworkReply::SslHandshakeFailedError);
}

QTEST_GUILESS_MAIN(TestDevAccountServiceProcess)
#include "tst_dev_account_service_process.moc"
