// Sign-in without a usable keyring: the secure store says which keyring is missing or locked and
// what to do, checked against real keyring daemons on private session buses of the test's own.
#include "core/errors.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/secret_service_probe.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// A session bus that can start no service by itself (so no keyring unless the test starts one)
// and, when asked, a keyring daemon on it; both ended by their pids at the end.
class PrivateSession {
public:
    // Each failing step returns early and leaves connection_ false, so tests check connected()
    // first. The config file lives in home_, and the bus socket lives under /tmp.
    explicit PrivateSession(const QString& name) : name_(name) {
        QFile config(home_.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return;
        // The policy lets any connection own any name and send anywhere, which the keyring daemon
        // needs in order to own the secret service name. No service directory is listed, so the
        // bus activates nothing on demand.
        config.write(
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:tmpdir=/tmp</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
        config.close();
        // --nofork keeps the daemon a child of bus_ so the destructor can end it, and
        // --print-address writes the bus address as its first output line.
        bus_.start(
            QStandardPaths::findExecutable("dbus-daemon"),
            {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address"});
        // Waits up to 10 s for that line; on timeout address_ stays empty and connected() reports
        // false.
        if (!bus_.waitForStarted() || !bus_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        // The connection is registered under name_, so bus() and the destructor find it by that
        // name.
        connection_ = QDBusConnection::connectToBus(address_, name_).isConnected();
    }
    // The keyring is ended before the bus it sits on, and processes never started are skipped as
    // NotRunning. Members are destroyed after this body, so home_ removes its files only once both
    // daemons have exited.
    ~PrivateSession() {
        QDBusConnection::disconnectFromBus(name_);
        for (QProcess* process : {&keyring_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(5000)) process->kill();
            process->waitForFinished();
        }
    }
    bool connected() const { return connection_; }
    const QString& address() const { return address_; }
    // Looks the connection up by name on each call; if connecting failed, the returned connection
    // is not connected.
    QDBusConnection bus() const { return QDBusConnection(name_); }

    // Starts the keyring daemon with its files in a scratch home; `unlock` makes and unlocks
    // its "Login" keyring as a desktop sign-in does.
    bool startKeyring(bool unlock) {
        // Points the daemon at the private bus and the scratch home, so it never touches the
        // user's own keyrings.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        environment.insert("HOME", home_.path());
        environment.insert("XDG_DATA_HOME", home_.path() + "/data");
        environment.insert("XDG_RUNTIME_DIR", home_.path());
        keyring_.setProcessEnvironment(environment);
        QStringList arguments{"--foreground", "--components=secrets"};
        if (unlock) arguments.append("--unlock");
        keyring_.start(QStandardPaths::findExecutable("gnome-keyring-daemon"), arguments);
        if (!keyring_.waitForStarted()) return false;
        // With --unlock the daemon reads a password from its input and creates or unlocks the
        // login keyring with it; closing the input ends that read. Without --unlock nothing is
        // written, so the fresh home has no default keyring, which is what the "no default" row
        // expects.
        if (unlock) keyring_.write("session-keyring");
        keyring_.closeWriteChannel();
        // The daemon counts as ready once something owns org.freedesktop.secrets on the private
        // bus. qWaitFor runs the event loop between checks, for at most 10 s.
        return QTest::qWaitFor([this] { return owned("org.freedesktop.secrets"); }, 10000);
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus().call(message);
    }

private:
    // An error reply carries no arguments, so value(0) is an invalid variant and toBool() gives
    // false: a failed query counts as no owner.
    bool owned(const QString& name) const {
        return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", {name})
            .arguments()
            .value(0)
            .toBool();
    }

    // Declared first, so it exists before the constructor body writes into it and is destroyed
    // last.
    QTemporaryDir home_;
    QString name_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    bool connection_ = false;
};

const QString kNoService = QStringLiteral(
    "No keyring is running to keep your session in. Norvane VPN keeps it in your desktop's "
    "keyring (a Secret Service such as GNOME Keyring or KWallet): install or start one, then "
    "sign in again.");
}  // namespace

class SecretServiceProbeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty() ||
            QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
            QSKIP(
                "dbus-daemon or gnome-keyring-daemon is not installed (packages dbus, "
                "gnome-keyring)");
        }
    }

    // In explainsWhatIsWrong, "none" starts no daemon and "no default" starts one without
    // unlocking. "locked" unlocks and then locks the login collection, and "unlocked" leaves it
    // open. An empty explanation means nothing is wrong.
    void explainsWhatIsWrong_data() {
        QTest::addColumn<QString>("keyring");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("no keyring daemon") << "none" << kNoService;
        QTest::newRow("daemon without a default keyring")
            << "no default"
            << "Your keyring has no default keyring to keep your session in. Create one (for "
               "example a keyring named \"Login\" in your desktop's Passwords and Keys), then "
               "sign in again.";
        QTest::newRow("locked keyring")
            << "locked"
            << "Your keyring \"Login\" is locked. Unlock it (in your desktop's Passwords and "
               "Keys, or by signing out of the desktop and in again), then sign in again.";
        QTest::newRow("unlocked keyring: nothing to explain") << "unlocked"
                                                              << "";
    }
    void explainsWhatIsWrong() {
        QFETCH(QString, keyring);
        QFETCH(QString, explanation);
        PrivateSession session(QStringLiteral("probe"));
        QVERIFY(session.connected());
        if (keyring != "none") QVERIFY(session.startKeyring(keyring != "no default"));
        if (keyring == "locked") {
            // Locks the collection that the --unlock start created. Requiring a plain reply makes
            // a failed lock fail the test rather than reach the probe with the keyring still
            // unlocked.
            const QDBusMessage locked =
                session.call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service", "Lock",
                             {QVariant::fromValue(QList<QDBusObjectPath>{
                                 QDBusObjectPath("/org/freedesktop/secrets/collection/login")})});
            QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);
        }
        // The probe gets the private connection, so it inspects this test's bus, not the process's
        // session bus.
        QCOMPARE(awaitTask(explainSecretServiceFailure(session.bus())), explanation);
    }

    // The client's store on a session with no keyring: the sign-in reads the explanation, the
    // log keeps the store's own report.
    void storeFailureCarriesTheExplanation() {
        PrivateSession session(QStringLiteral("store"));
        QVERIFY(session.connected());
        // The store talks to the process's session bus; this process has used none so far.
        qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
        // The explanation function runs only when the store fails, and then reads the session bus
        // set just above.
        KeychainSecureStore store(QStringLiteral("norvane-test"), [] {
            return explainSecretServiceFailure(QDBusConnection::sessionBus());
        });
        LogCapture log;
        try {
            // The private bus has no keyring, so the write must throw StoreUnavailable.
            awaitTask(store.write(QStringLiteral("jwt_token"), QStringLiteral("token")));
            QFAIL("the write succeeded without a keyring");
        } catch (const StoreUnavailable& error) {
            // text() is the probe's explanation for the user; detail() is the store's own error.
            QCOMPARE(error.text(), kNoService);
            QVERIFY(error.detail().startsWith("Secure store error: "));
        }
        QCOMPARE(log.withPrefix("Secure store error: ").size(), 1);
    }
};

QTEST_MAIN(SecretServiceProbeTest)
#include "tst_secret_service_probe.moc"
