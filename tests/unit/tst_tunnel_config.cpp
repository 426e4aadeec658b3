// The check every tunnel component makes before a configuration is used with administrator
// rights.
#include "core/errors.h"
#include "platform/tunnel_config.h"

#include <QTest>

using namespace norvane;

namespace {
const QString kControl = QStringLiteral(
    "Exception: The tunnel configuration holds a control character, which this client does not "
    "allow");
const QString kHooks = QStringLiteral(
    "Exception: The tunnel configuration runs commands (PreUp/PostUp/PreDown/PostDown), which "
    "this client does not allow");

QString checked(const QString& config) {
    try {
        refuseScriptHooks(config);
    } catch (const Error& error) {
        return error.text();
    }
    return {};
}
}  // namespace

class TunnelConfigTest : public QObject {
    Q_OBJECT

private slots:
    void refusesWhatCouldRunAsAdministrator_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected");  // "" when the configuration passes
        const QString base = QStringLiteral(
            "[Interface]\r\nPrivateKey = a\tb\nAddress = 10.0.0.2/32\n[Peer]\nEndpoint = x:1\n");
        QTest::newRow("plain configuration with tab and CRLF") << base << QString();
        QTest::newRow("NUL inside a hook key") << QString::fromLatin1(QByteArray::fromHex(
                                                      "5b496e746572666163655d0a506f73740055703d78"))
                                               << kControl;
        QTest::newRow("NUL at the end of a value")
            << base + QString::fromLatin1("DNS = 1.1.1.1\0", 14) << kControl;
        QTest::newRow("escape") << base + QStringLiteral("# \x1b[2J\n") << kControl;
        QTest::newRow("vertical tab") << QStringLiteral("[Interface]\n\vPostUp = x\n") << kControl;
        QTest::newRow("form feed") << QStringLiteral("[Interface]\nA = \f\n") << kControl;
        QTest::newRow("delete") << QStringLiteral("[Interface]\nA = \x7f\n") << kControl;
        QTest::newRow("C1 next line") << QStringLiteral("[Interface]\nA = \u0085\n") << kControl;
        QTest::newRow("hook") << QStringLiteral("[Interface]\nPostUp = rm -rf /\n") << kHooks;
        QTest::newRow("hook in another case with blanks")
            << QStringLiteral("[INTERFACE]\n  pReDoWn\t= x\n") << kHooks;
        QTest::newRow("hook with a CR before the equals sign")
            << QStringLiteral("[Interface]\nPreUp\r= x\n") << kHooks;
        QTest::newRow("hook without an equals sign")
            << QStringLiteral("[Interface]\nPostDown\n") << kHooks;
        QTest::newRow("hook behind a comment is a comment")
            << QStringLiteral("[Interface]\n# PostUp = x\n") << QString();
        QTest::newRow("hook in the peer section is not read")
            << QStringLiteral("[Interface]\nA = 1\n[Peer]\nPostUp = x\n") << QString();
        QTest::newRow("hook before any section is not read")
            << QStringLiteral("PostUp = x\n[Interface]\n") << QString();
    }
    void refusesWhatCouldRunAsAdministrator() {
        QFETCH(QString, config);
        QFETCH(QString, expected);
        QCOMPARE(checked(config), expected);
    }
};

QTEST_MAIN(TunnelConfigTest)
#include "tst_tunnel_config.moc"
