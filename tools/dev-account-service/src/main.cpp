// Local stand-in for the account service: the client's API, configuration downloads, the
// sign-up and checkout pages and a public-address echo, from a JSON data file.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <cstdio>

#include "account_service.h"
#include "crypto_helpers.h"
#include "service_data.h"

namespace {

// This is the port used when --port is not given.
constexpr quint16 kDefaultPort = 8787;

// Errors carry the program's name as a prefix and end the process with status 1, so no caller gets
// control back.
[[noreturn]] void exitWithError(const QString& message) {
    std::fprintf(stderr, "norvane-dev-account-service: %s\n", qPrintable(message));
    std::exit(1);
}

QByteArray readFileOrExit(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        exitWithError(QStringLiteral("cannot read %1 %2: %3").arg(what, path, file.errorString()));
    }
    return file.readAll();
}

// The key is tried as EC first and then as RSA, and the first reading that gives a non-null key is
// used.
QSslKey loadKey(const QString& path) {
    const QByteArray pem = readFileOrExit(path, QStringLiteral("TLS key"));
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) {
            return key;
        }
    }
    // exitWithError never returns, so no key value is needed after the loop.
    exitWithError(QStringLiteral("TLS key %1 is not an EC or RSA private key in PEM").arg(path));
}

}  // namespace

// Sets up logging, parses the options, and either prints a password hash or loads the data, adds
// TLS when asked, listens, and then runs the event loop.
int main(int argc, char* argv[]) {
    // The request log belongs on stderr even when stderr is not a terminal (Qt may otherwise
    // hand it to the system journal).
    if (qEnvironmentVariableIsEmpty("QT_FORCE_STDERR_LOGGING")) {
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvane-dev-account-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local account service for Norvane VPN development, demonstrations and end-to-end "
        "tests.\nServes the client's API, configuration downloads, /signup, a checkout page, "
        "/ip, and loopback-only /admin/peers and /admin/faults.\nOne line per request goes to "
        "stderr; the line \"Listening on <url>\" goes to stdout once the port is open."));
    parser.addHelpOption();
    const QCommandLineOption listenOption(
        {QStringLiteral("l"), QStringLiteral("listen")},
        QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Port to listen on; 0 picks a free one (default %1).").arg(kDefaultPort),
        QStringLiteral("port"), QString::number(kDefaultPort));
    const QCommandLineOption dataOption(
        {QStringLiteral("d"), QStringLiteral("data")},
        QStringLiteral("JSON file of accounts, products, servers and plans (default %1).")
            .arg(QStringLiteral(DEV_ACCOUNT_SERVICE_DEFAULT_DATA)),
        QStringLiteral("file"), QStringLiteral(DEV_ACCOUNT_SERVICE_DEFAULT_DATA));
    const QCommandLineOption certOption(
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate; with --tls-key, serve HTTPS instead of HTTP."),
        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"),
                                       QStringLiteral("PEM private key (EC or RSA) of --tls-cert."),
                                       QStringLiteral("file"));
    const QCommandLineOption hashOption(
        QStringLiteral("hash-password"),
        QStringLiteral("Read a password from stdin, print its hash for \"password_hash\", exit."));
    parser.addOptions({listenOption, portOption, dataOption, certOption, keyOption, hashOption});
    parser.process(app);

    // This mode exits before the listen, port and TLS options are validated, and before the data
    // file is read.
    if (parser.isSet(hashOption)) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            exitWithError(QStringLiteral("cannot read stdin"));
        }
        // Only the first line is read, and surrounding whitespace is trimmed off, so a password
        // cannot start or end with spaces.
        const QString password = QString::fromUtf8(input.readLine()).trimmed();
        std::printf("%s\n", devservice::hashPassword(password).constData());
        return 0;
    }

    // QHostAddress does not resolve names, so "localhost" gives a null address and the program
    // stops.
    const QHostAddress address(parser.value(listenOption));
    if (address.isNull()) {
        exitWithError(QStringLiteral("--listen needs an IP address, not \"%1\"")
                          .arg(parser.value(listenOption)));
    }
    bool portOk = false;
    // 0 is accepted and asks the system for a free port. Negative text makes toUInt fail.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        exitWithError(QStringLiteral("--port needs a number from 0 to 65535"));
    }
    // Giving exactly one of the two options is an error; giving both or neither is accepted.
    if (parser.isSet(certOption) != parser.isSet(keyOption)) {
        exitWithError(QStringLiteral("--tls-cert and --tls-key go together"));
    }

    // libsodium is initialised before any data is loaded, so a library failure shows up before the
    // data file is read.
    devservice::ensureSodium();
    const QString dataPath = parser.value(dataOption);
    std::unique_ptr<devservice::AccountService> service;
    // Other exceptions, such as the service's std::runtime_error about tunnel addresses, get the
    // data path added to their message.
    try {
        service = std::make_unique<devservice::AccountService>(
            devservice::ServiceData::fromFile(dataPath));
    } catch (const devservice::DataFileError& error) {
        exitWithError(QStringLiteral("bad data file %1").arg(QString::fromUtf8(error.what())));
    } catch (const std::exception& error) {
        exitWithError(QStringLiteral("bad data file %1: %2").arg(dataPath, error.what()));
    }

    if (parser.isSet(certOption)) {
        const QString certPath = parser.value(certOption);
        const QSslCertificate certificate(readFileOrExit(certPath, QStringLiteral("certificate")),
                                          QSsl::Pem);
        if (certificate.isNull()) {
            exitWithError(QStringLiteral("certificate %1 is not a PEM certificate").arg(certPath));
        }
        // useTls has to run before listen(), which is why it comes first here.
        service->useTls(certificate, loadKey(parser.value(keyOption)));
    }

    // listen returns the bound port, or 0 on failure. With --port 0 it returns the port the system
    // chose.
    const quint16 actualPort = service->listen(address, static_cast<quint16>(port));
    if (actualPort == 0) {
        exitWithError(
            QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port));
    }
    // IPv6 addresses are bracketed so that the printed URL parses. For example, ::1 becomes [::1].
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::printf("Listening on %s://%s:%u\n", service->usesTls() ? "https" : "http",
                qPrintable(host), actualPort);
    // Flushing makes the line visible at once when stdout is a pipe, before app.exec() blocks.
    std::fflush(stdout);
    return app.exec();
}
