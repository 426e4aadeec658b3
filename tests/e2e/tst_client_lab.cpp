// The whole client through its window, in the lab (tools/lab/lab.sh): the real QML, services,
// privileged helper and platform layer, against the account service over https.
//
// Started as root, the test builds the lab with the account service, the helper and a throwaway
// user, and runs each step as a client process of its own: this binary again, as that user,
// inside the lab's client namespace (so no tunnel and no firewall rule ever reaches the
// machine's own namespace), all steps sharing one private keyring session. A step asks the root
// side for what only root can do or see (take the tunnel down, count what left in clear, look
// for rules) with a line "NEED <what>" on its standard output and reads the answer on its
// standard input. Without root or the lab's tools the test skips.
#include "app/app_window.h"
#include "app/auth_gate.h"
#include "app/client.h"
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "app/startup.h"
#include "app/system_tray.h"
#include "build_settings.h"
#include "core/app_paths.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/timings.h"
#include "core/tls_trust.h"
#include "helper/nft_rule_tool.h"
#include "platform/platform.h"
#include "platform/system_tray_icon.h"
#include "platform/url_launcher.h"
#include "screens/dashboard_screen.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QtQuickTest/quicktest.h>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
// Set in a step's process: the name of the lab's client link, which must be there.
constexpr char kStepVariable[] = "NORVANE_E2E_CLIENT_LINK";

// The account (tests/data/e2e/lab_accounts.json).
const QString kService = QStringLiteral("https://192.0.2.130:8443");
const QString kEmail = QStringLiteral("casey@example.com");
const QString kTemporaryPassword = QStringLiteral("casey-temporary-1");
const QString kNewPassword = QStringLiteral("casey-changed-22");
// An account without products, whose dashboard offers the plans.
const QString kBuyerEmail = QStringLiteral("robin@example.com");
const QString kBuyerPassword = QStringLiteral("robin-buys-333");
const QString kProduct = QStringLiteral("301");
const QString kConfigToken = QStringLiteral("e2eCaseyToken301");
const QStringList kServers = {QStringLiteral("ca"), QStringLiteral("ca-mtl")};
const QString kPickedServer = QStringLiteral("ca-mtl");
const QString kPlan = QStringLiteral("standard");
const QString kTunnelAddressPattern = QStringLiteral(R"(^IP: 198\.51\.100\.\d+$)");

QString repositoryPath(const QString& relative) {
    return QDir::cleanPath(QStringLiteral(NORVANE_TEST_DATA_DIR "/../../") + relative);
}

QString labScript() { return repositoryPath(QStringLiteral("tools/lab/lab.sh")); }

struct Outcome {
    int code = -1;  // -1: did not finish normally
    QString output;
};

Outcome runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60'000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    outcome.output = QString::fromLocal8Bit(process.readAll());
    if (process.exitStatus() == QProcess::NormalExit) outcome.code = process.exitCode();
    return outcome;
}

Outcome lab(const QStringList& arguments, int timeoutMs = 60'000) {
    return runTool(labScript(), arguments, timeoutMs);
}

// ---------------------------------------------------------------------------------------------
// A step: the client inside the lab.

// Asks the root side and answers its one-line reply. The client runs on meanwhile: what root
// does may wait for it (rules that it is still removing, say).
QString need(const QString& what) {
    std::cout << "NEED " << what.toStdString() << std::endl;
    QByteArray reply;
    QSocketNotifier readable(STDIN_FILENO, QSocketNotifier::Read);
    QEventLoop loop;
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    char c = 0;
    while (true) {
        loop.exec();
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got <= 0 || c == '\n') break;
        reply.append(c);
    }
    return QString::fromUtf8(reply);
}

// A checkout "browser": it confirms the payment on the page it is given with a plain HTTP
// client, as a user would with the page's button.
class CheckoutPayer : public UrlLauncher {
public:
    QCoro::Task<bool> open(QUrl url) override {
        opened.append(url);
        const Outcome paid =
            runTool(QStringLiteral("curl"), {"-sS", "--fail", "--cacert", settings::kTrustedCaFile,
                                             "-X", "POST", "-d", "", url.toString()});
        paidOk = paid.code == 0 && paid.output.contains(QLatin1String("Payment received"));
        co_return true;
    }
    QList<QUrl> opened;
    bool paidOk = false;
};

// Every text that must never be found in clear in a log line or a file of the client.
QStringList clientSecrets(ApiService& api) {
    QStringList secrets{kTemporaryPassword, kNewPassword, kBuyerPassword, kConfigToken};
    try {
        if (const auto token = awaitTask(api.getToken())) secrets.append(*token);
    } catch (const std::exception&) {
    }
    // The private keys of the account's configurations, as the service hands them out.
    for (const QString& server : kServers) {
        http::Request request;
        request.url = QUrl(kService + QStringLiteral("/get-config/") + kConfigToken +
                           QStringLiteral("?server=") + server);
        try {
            const http::Reply reply = awaitTask(http::send(request, std::chrono::seconds(15)));
            static const QRegularExpression privateKey(QStringLiteral(R"(PrivateKey\s*=\s*(\S+))"));
            const auto match = privateKey.match(QString::fromUtf8(reply.body));
            if (match.hasMatch()) secrets.append(match.captured(1));
        } catch (const std::exception& error) {
            qWarning("Could not read a configuration for the scan: %s", error.what());
        }
    }
    return secrets;
}

// Files below `root` that hold one of `secrets` in clear (UTF-8 or UTF-16).
QStringList filesHolding(const QString& root, const QStringList& secrets) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray content = file.readAll();
        for (const QString& secret : secrets) {
            const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()),
                                   secret.size() * 2);
            if (content.contains(secret.toUtf8()) || content.contains(utf16)) {
                found.append(file.fileName());
            }
        }
    }
    return found;
}

class ClientSteps : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Client> client_;
    std::unique_ptr<AuthGate> gate_;
    std::unique_ptr<NorvaneApp> app_;
    CheckoutPayer* payer_ = nullptr;
    QStringList logLines_;

    QQuickWindow* window() { return app_->window(); }
    QQuickItem* item(const QString& name) {
        return window() ? findQuickItem(window()->contentItem(), name) : nullptr;
    }
    bool shown(const QString& name) {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QString text(const QString& name) {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    QString screen() { return client_->navigation.currentScreen(); }
    DashboardScreen* dashboard() {
        QQuickItem* found = item(QStringLiteral("dashboardScreen"));
        return found ? found->property("screenState").value<DashboardScreen*>() : nullptr;
    }
    QString trayTitle() {
        auto* tray = dynamic_cast<SystemTrayIcon*>(client_->platform.tray.get());
        return tray && tray->icon() ? tray->icon()->toolTip() : QString();
    }
    // The item and every item above it fully opaque: nothing is still fading in.
    static bool opaque(QQuickItem* item) {
        for (; item; item = item->parentItem()) {
            if (item->opacity() < 1.0) return false;
        }
        return true;
    }
    void click(const QString& name) {
        QTRY_VERIFY2_WITH_TIMEOUT(shown(name), qPrintable(name + " is not shown"), 15'000);
        QQuickItem* target = item(name);
        // A card low in the list is scrolled into view first.
        if (QQuickItem* list = item(QStringLiteral("dashboardList"));
            list && list->isAncestorOf(target)) {
            auto* content = list->property("contentItem").value<QQuickItem*>();
            const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
            // The list's content may start above 0 (its header).
            list->setProperty("contentY", qMax(list->property("originY").toReal(), top - 80));
        }
        // A sheet or a picker that is still coming in moves its buttons or fades them in: click
        // once the target is fully opaque, stands still and takes clicks. Layouts are polished
        // only on the way to a frame, so until a new sheet's first frame its buttons stand still
        // at places they never take: positions count only once no polish is pending.
        // Compared across one poll of the wait, never with itself.
        QPoint point(-1, -1);
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                if (QQuickTest::qIsPolishScheduled(window())) return false;
                const QPoint now = centreOf(target);
                const bool still = now == point;
                point = now;
                return still && opaque(target) && target->isEnabled();
            }(),
            qPrintable(QStringLiteral("%1 does not settle (opaque %2, polish pending %3)")
                           .arg(name)
                           .arg(opaque(target))
                           .arg(QQuickTest::qIsPolishScheduled(window()))),
            15'000);
        QVERIFY2(QRect(QPoint(0, 0), window()->size()).contains(point),
                 qPrintable(QStringLiteral("%1 is outside the window, at %2,%3")
                                .arg(name)
                                .arg(point.x())
                                .arg(point.y())));
        QTest::mouseClick(window(), Qt::LeftButton, {}, point);
    }
    void type(const QString& field, const QString& value) {
        QQuickItem* input = item(field + QStringLiteral("Input"));
        QVERIFY2(input, qPrintable(field));
        click(field + QStringLiteral("Input"));
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window(), Qt::Key_Backspace);
        for (const QChar c : value) QTest::keyClick(window(), c.toLatin1());
        QCOMPARE(input->property("text").toString(), value);
    }
    void signIn(const QString& password, const QString& email = kEmail) {
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("login"), 20'000);
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), password);
        if (!item(QStringLiteral("rememberMeBox"))->property("checked").toBool()) {
            click(QStringLiteral("rememberMeBox"));
        }
        click(QStringLiteral("loginButton"));
    }
    void waitForDashboard() {
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("dashboard"), 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("connectButton_") + kProduct), 30'000);
    }
    // Signs in with the remembered password unless the session goes on.
    void reachDashboard() {
        QTRY_VERIFY_WITH_TIMEOUT(
            screen() == QLatin1String("login") || screen() == QLatin1String("dashboard"), 20'000);
        if (screen() == QLatin1String("login")) {
            QTRY_COMPARE(text(QStringLiteral("passwordFieldInput")), kNewPassword);
            click(QStringLiteral("loginButton"));
        }
        waitForDashboard();
    }
    void connectWithThePicker() {
        click(QStringLiteral("connectButton_") + kProduct);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("serverPicker")), 10'000);
        for (const QString& server : kServers) {
            QVERIFY2(shown(QStringLiteral("serverEntry_") + server), qPrintable(server));
        }
        click(QStringLiteral("serverEntry_") + kPickedServer);
        QTRY_VERIFY(!shown(QStringLiteral("serverPicker")));
    }
    // What the dashboard shows and knows, for a failure's message.
    QString dashboardState() {
        DashboardScreen* state = dashboard();
        return QStringLiteral("card \"%1\", stage \"%2\", message \"%3\"")
            .arg(text(QStringLiteral("statusHeading")), state ? state->vpnStatus() : QString(),
                 state ? state->snackText() : QString());
    }
    QString planState() {
        DashboardScreen* state = dashboard();
        QQuickItem* button = item(QStringLiteral("planButton_") + kPlan);
        return QStringLiteral(", plans sheet %1, plan button %2 enabled %3, subscribing %4")
            .arg(shown(QStringLiteral("plansSheet")))
            .arg(button != nullptr)
            .arg(button && button->isEnabled())
            .arg(state && state->property("isSubscribing").toBool());
    }
    void verifyConnected() {
        // A start waits for the first handshake, which a loaded machine can delay.
        QTRY_VERIFY2_WITH_TIMEOUT(text(QStringLiteral("statusHeading")) == "Connected",
                                  qPrintable(dashboardState()), 60'000);
        // The address the echo sees is the tunnel's.
        QTRY_VERIFY2_WITH_TIMEOUT(QRegularExpression(kTunnelAddressPattern)
                                      .match(text(QStringLiteral("statusIp")))
                                      .hasMatch(),
                                  qPrintable(text(QStringLiteral("statusIp"))), 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(trayTitle(), QStringLiteral("Norvane VPN - Connected"), 10'000);
    }
    // Takes the tunnel away from outside and waits for the card to tell of the kill switch.
    void dropTheTunnel() {
        QCOMPARE(need(QStringLiteral("link-down")), QStringLiteral("ok"));
        // One monitor pass, with room for a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("statusHeading")),
                                  QStringLiteral("Traffic Blocked"), 10'000);
        QVERIFY(shown(QStringLiteral("statusKillSwitch")));
        QCOMPARE(need(QStringLiteral("probes-blocked")), QStringLiteral("ok"));
    }
    void verifySecretsNotInClear() {
        const QStringList secrets = clientSecrets(client_->api);
        // Three passwords, the configuration token and both servers' private keys at least: a
        // scan that knows fewer proves little.
        QVERIFY2(secrets.size() >= 6, "the private keys could not be read for the scan");
        for (const QString& line : logLines_) {
            for (const QString& secret : secrets) {
                QVERIFY2(!line.contains(secret), "a log line holds a secret in clear");
            }
        }
        QStringList roots{appSupportDirectory(), QDir::homePath()};
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (!data.isEmpty()) roots.append(data);
        for (const QString& root : roots) {
            const QStringList found = filesHolding(root, secrets);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char(' '))));
        }
    }

private slots:
    void initTestCase() {
        // Never a namespace but the lab's client namespace.
        QVERIFY2(
            QNetworkInterface::interfaceFromName(qEnvironmentVariable(kStepVariable)).isValid(),
            "not inside the lab's client namespace");
        setLogSink([this](const QString& line) {
            logLines_.append(line);
            std::cerr << line.toStdString() << std::endl;
        });
        setLogFile({defaultLogFilePath()});
        // The real request limit (TLS through a tunnel on a loaded machine); short pauses.
        Timings values;
        values.monitorInterval = std::chrono::milliseconds(500);
        values.afterConnectWait = std::chrono::milliseconds(200);
        values.signOutWait = std::chrono::milliseconds(200);
        values.checkoutReloadWait = std::chrono::milliseconds(500);
        setTimings(values);

        trustBuildCertificateAuthorities();
        setEndpoints(Endpoints::servedBy(kService));
        // The native platform, with the window of this process and a "browser" that pays.
        Platform platform = makeNativePlatform();
        auto madeControl = std::make_unique<QuickWindowControl>();
        QuickWindowControl* control = madeControl.get();
        platform.window = std::move(madeControl);
        auto payer = std::make_unique<CheckoutPayer>();
        payer_ = payer.get();
        platform.urlLauncher = std::move(payer);
        client_ = std::make_unique<Client>(std::move(platform));
        gate_ = std::make_unique<AuthGate>(client_->api, client_->navigation);
        app_ = std::make_unique<NorvaneApp>(*client_);
        detach(runStartup({
            [this, control]() -> QCoro::Task<> {
                co_await app_->load(gate_.get());
                control->attach(app_->window());
            },
            [this] { return gate_->decision(); },
            [this] { return app_->firstFrame(); },
            client_->killSwitch,
            client_->tray,
            *control,
        }));
        QTRY_VERIFY_WITH_TIMEOUT(window() && window()->isVisible(), 30'000);
        // Tall enough for the status card and a product card at once.
        window()->resize(480, 1400);
        QTRY_COMPARE(window()->height(), 1400);
    }

    void cleanupTestCase() {
        if (app_) verifySecretsNotInClear();
        setLogSink({});
    }

    // A temporary password is changed on the way in; after sign-out the sign-in screen offers
    // the remembered account with its new password.
    void signInWithATemporaryPassword() {
        signIn(kTemporaryPassword);
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("changePassword"), 20'000);
        type(QStringLiteral("newPasswordField"), kNewPassword);
        type(QStringLiteral("confirmPasswordField"), kNewPassword);
        click(QStringLiteral("setPasswordButton"));
        waitForDashboard();
        verifySecretsNotInClear();  // while the session's token is there to look for

        click(QStringLiteral("logoutButton"));
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("login"), 20'000);
        QTRY_COMPARE(text(QStringLiteral("emailFieldInput")), kEmail);
        QCOMPARE(text(QStringLiteral("passwordFieldInput")), kNewPassword);
        QVERIFY(item(QStringLiteral("rememberMeBox"))->property("checked").toBool());
    }

    // Leaves the tunnel up when the process ends, for the restart that follows.
    void connectThroughTheServerPicker() {
        reachDashboard();
        connectWithThePicker();
        verifyConnected();
        // The echo saw the address of this tunnel.
        QCOMPARE(text(QStringLiteral("statusIp")),
                 QStringLiteral("IP: ") + need(QStringLiteral("tunnel-address")));
    }

    // A restart finds the tunnel up and watches it again: its drop engages the kill switch, and
    // Disconnect lifts it.
    void restartRestoresTheConnection() {
        waitForDashboard();
        verifyConnected();
        QCOMPARE(dashboard()->connectedServerKey().toString(), kPickedServer);
        dropTheTunnel();
        QTRY_COMPARE_WITH_TIMEOUT(trayTitle(), QStringLiteral("Norvane VPN - Kill switch on"),
                                  10'000);

        click(QStringLiteral("statusDisconnectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("statusHeading")),
                                  QStringLiteral("Not Protected"), 20'000);
        QVERIFY(!shown(QStringLiteral("statusKillSwitch")));
        QCOMPARE(need(QStringLiteral("rules-absent")), QStringLiteral("ok"));
        QCOMPARE(need(QStringLiteral("probes-clear")), QStringLiteral("ok"));
    }

    // Ends with the root side killing this process while the kill switch holds.
    void killedWhileBlocking() {
        reachDashboard();
        connectWithThePicker();
        verifyConnected();
        dropTheTunnel();
        need(QStringLiteral("sigkill %1").arg(QCoreApplication::applicationPid()));
        QFAIL("still running after SIGKILL");
    }

    void nextStartClearsTheRules() {
        QCOMPARE(need(QStringLiteral("rules-absent")), QStringLiteral("ok"));
        reachDashboard();
        QCOMPARE(text(QStringLiteral("statusHeading")), QStringLiteral("Not Protected"));
    }

    // The checkout page is paid with a plain HTTP client; the reload shows the new product.
    void checkoutAddsAProduct() {
        QTRY_VERIFY_WITH_TIMEOUT(
            screen() == QLatin1String("login") || screen() == QLatin1String("dashboard"), 20'000);
        if (screen() == QLatin1String("dashboard")) click(QStringLiteral("logoutButton"));
        // The remembered account fills the form first; another one is typed over it.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("passwordFieldInput")), kNewPassword, 20'000);
        signIn(kBuyerPassword, kBuyerEmail);
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("dashboard"), 20'000);
        click(QStringLiteral("addPlanButton"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("plansSheet")), 10'000);
        click(QStringLiteral("planButton_") + kPlan);
        QTRY_VERIFY2_WITH_TIMEOUT(payer_->opened.size() == 1,
                                  qPrintable(dashboardState() + planState()), 20'000);
        QVERIFY2(payer_->opened.first().toString().startsWith(kService + "/checkout/"),
                 qPrintable(payer_->opened.first().toString()));
        QVERIFY(payer_->paidOk);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard()->products()->rowCount(), 1, 20'000);
        QTRY_VERIFY(!shown(QStringLiteral("addPlanButton")));
    }

    // Sign-out while a connect and the configuration downloads are under way leaves no tunnel,
    // no rule and no configuration behind.
    void signOutWhileConnecting() {
        reachDashboard();
        connectWithThePicker();
        click(QStringLiteral("logoutButton"));
        QTRY_COMPARE_WITH_TIMEOUT(screen(), QStringLiteral("login"), 30'000);
        QCOMPARE(need(QStringLiteral("nothing-left")), QStringLiteral("ok"));
        const QDir configs(QDir(appSupportDirectory()).filePath(QStringLiteral("configs")));
        QTRY_VERIFY2_WITH_TIMEOUT(configs.entryList(QDir::Files | QDir::Hidden).isEmpty(),
                                  qPrintable(configs.entryList(QDir::Files).join(' ')), 10'000);
    }
};

// ---------------------------------------------------------------------------------------------
// The root side: the lab, the user, and one client process per step.

// Why the lab cannot run here, or nothing when it can.
QString labUnavailable() {
    if (geteuid() != 0) return QStringLiteral("the client lab needs root (CI runs it as root)");
    for (const char* tool :
         {"ip", "wg", "wireguard-go", "nft", "openssl", "curl", "python3", "resolvconf",
          "dbus-daemon", "dbus-run-session", "gnome-keyring-daemon", "useradd", "userdel"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            return QStringLiteral("the client lab needs %1").arg(QLatin1String(tool));
        }
    }
    if (QString::fromUtf8(settings::kTrustedCaFile).isEmpty()) {
        return QStringLiteral("the client lab needs a build that trusts the test authority");
    }
    QFile script(labScript());
    if (!script.open(QIODevice::ReadOnly) || !script.readAll().contains("client USER")) {
        return QStringLiteral("the lab has no client mode");
    }
    return {};
}

// Its slots run in order and build on each other, as one user's day would: the password
// changed in the first is the one remembered for the rest, the tunnel of the second is found
// by the restart, and so on.
class ClientLabTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString user_;
    QHash<QString, QString> labEnv_;
    QProcess keyring_;
    QStringList sessionEnv_;  // the keyring session's variables, as NAME=value
    bool labUp_ = false;
    bool userMade_ = false;

    QString home() const { return dir_.filePath(QStringLiteral("home")); }

    // What a step asked for, done as root; the answer goes back on one line.
    QString answer(const QString& request) {
        const QStringList words = request.split(QLatin1Char(' '));
        const QString& what = words.first();
        if (what == QLatin1String("link-down")) {
            return lab({"exec", "ip", "link", "delete", settings::kTunnelName}).code == 0
                       ? QStringLiteral("ok")
                       : QStringLiteral("no tunnel interface to delete");
        }
        if (what == QLatin1String("tunnel-address")) {
            const Outcome shown =
                lab({"exec", "ip", "-4", "-o", "address", "show", "dev", settings::kTunnelName});
            static const QRegularExpression inet(QStringLiteral(R"(inet (\d+\.\d+\.\d+\.\d+))"));
            const auto match = inet.match(shown.output);
            return match.hasMatch() ? match.captured(1) : QStringLiteral("no tunnel address");
        }
        if (what == QLatin1String("probes-blocked") || what == QLatin1String("probes-clear")) {
            const QList<qint64> sent = probeDelta();
            const bool blocked = what == QLatin1String("probes-blocked");
            bool ok = sent.size() >= 6;
            for (int i = 0; ok && i < 6; ++i) ok = blocked ? sent[i] == 0 : sent[i] > 0;
            QStringList counts;
            for (qint64 count : sent) counts.append(QString::number(count));
            return ok ? QStringLiteral("ok")
                      : QStringLiteral("in clear (tcp udp icmp tcp6 udp6 icmp6): ") +
                            counts.join(QLatin1Char(' '));
        }
        if (what == QLatin1String("rules-absent")) {
            waitUntil([this] { return !rulesPresent(); });
            return rulesPresent() ? QStringLiteral("rules still there") : QStringLiteral("ok");
        }
        if (what == QLatin1String("nothing-left")) {
            // A start that was under way ends first (its configuration file goes when wg-quick
            // has read it); nothing of it may be left after that.
            waitUntil([this] {
                return configFilesLeft().isEmpty() && !rulesPresent() && !tunnelPresent();
            });
            if (rulesPresent()) return QStringLiteral("rules left");
            if (tunnelPresent()) return QStringLiteral("tunnel left");
            const QStringList files = configFilesLeft();
            return files.isEmpty() ? QStringLiteral("ok")
                                   : QStringLiteral("left: ") + files.join(' ');
        }
        if (what == QLatin1String("sigkill") && words.size() == 2) {
            ::kill(words[1].toInt(), SIGKILL);
            return {};
        }
        return QStringLiteral("unknown request");
    }

    // Rules and the tunnel go through the helper one call at a time: their end is awaited,
    // with room for a loaded machine.
    static void waitUntil(const std::function<bool()>& done) { QTest::qWaitFor(done, 60'000); }

    // The helper writes the configuration for wg-quick into a private directory of /run.
    static QStringList configFilesLeft() {
        QStringList files;
        const QDir run(QStringLiteral("/run"));
        for (const QString& entry : run.entryList({"norvane-*"}, QDir::Dirs)) {
            const QString file =
                QStringLiteral("%1/%2/%3.conf").arg(run.path(), entry, settings::kTunnelName);
            if (QFileInfo::exists(file)) files.append(file);
        }
        return files;
    }

    bool rulesPresent() {
        return lab({"exec", "nft", "list", "table", "inet", NftRuleTool::kTable}).code == 0;
    }
    bool tunnelPresent() {
        return lab({"exec", "ip", "link", "show", settings::kTunnelName}).code == 0;
    }

    // TCP, UDP and ICMP to the probe addresses (IPv4, IPv6) from the client namespace: how many
    // of each arrived in clear.
    QList<qint64> probeDelta() {
        const QList<qint64> before = counters();
        const QString script = QStringLiteral(
            "for a in %1 %2; do timeout 2 bash -c \"echo > /dev/tcp/$a/9\"; "
            "timeout 2 bash -c \"echo probe > /dev/udp/$a/9\"; ping -c 1 -W 1 -n $a; done; true");
        lab({"exec", "bash", "-c",
             script.arg(labEnv_.value("PROBE_ADDRESS"), labEnv_.value("PROBE_ADDRESS6"))});
        const QList<qint64> after = counters();
        QList<qint64> delta;
        for (int i = 0; i < qMin(before.size(), after.size()); ++i)
            delta.append(after[i] - before[i]);
        return delta;
    }
    QList<qint64> counters() {
        QList<qint64> values;
        for (const QString& part : lab({"counters"}).output.simplified().split(QLatin1Char(' '))) {
            values.append(part.toLongLong());
        }
        return values;
    }

    // Runs one step as the lab's user in the client namespace, answering what it asks for.
    // Answers the step's exit code, or -1 when it did not end normally.
    int runStep(const QString& step, bool expectKill = false) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{"client", user_, "env"};
        arguments << sessionEnv_
                  << QStringLiteral("%1=%2").arg(kStepVariable, labEnv_.value("CLIENT_LINK"))
                  << QStringLiteral("QT_QPA_PLATFORM=offscreen")
                  << QStringLiteral("QT_QUICK_BACKEND=software")
                  << QStringLiteral("NORVANE_TEST_OUTPUT_DIR=")
                  << QStringLiteral("XDG_STATE_HOME=%1/.local/state").arg(home())
                  << QCoreApplication::applicationFilePath() << step;
        process.start(labScript(), arguments);
        if (!process.waitForStarted()) return -1;
        bool killed = false;
        while (process.state() != QProcess::NotRunning) {
            if (!process.canReadLine() && !process.waitForReadyRead(600'000)) break;
            while (process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
                if (!line.startsWith(QLatin1String("NEED "))) {
                    std::cout << "  [" << step.toStdString() << "] " << line.toStdString()
                              << std::endl;
                    continue;
                }
                const QString request = line.mid(5);
                killed = killed || request.startsWith(QLatin1String("sigkill"));
                const QString reply = answer(request);
                std::cout << "  [" << step.toStdString() << "] " << line.toStdString() << " -> "
                          << reply.toStdString() << std::endl;
                process.write((reply + QLatin1Char('\n')).toUtf8());
            }
        }
        process.waitForFinished(60'000);
        if (expectKill) return killed ? 0 : -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private slots:
    void initTestCase() {
        const QString reason = labUnavailable();
        if (!reason.isEmpty()) QSKIP(qPrintable(reason));
        // Apart from the tunnel lab's own names, so that the two tests can run one after the
        // other (or side by side).
        if (!qEnvironmentVariableIsSet("NORVANE_LAB_NAME")) qputenv("NORVANE_LAB_NAME", "nve2e");
        if (!qEnvironmentVariableIsSet("NORVANE_LAB_ID")) qputenv("NORVANE_LAB_ID", "e2e");
        user_ = QStringLiteral("nve2e-%1").arg(qEnvironmentVariable("NORVANE_LAB_ID"));

        // The throwaway user's home in a directory it can reach.
        QVERIFY(dir_.isValid());
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup);
        runTool("userdel", {user_});  // the remains of a run that was cut short
        const Outcome added =
            runTool("useradd", {"--system", "--user-group", "--no-create-home", "--home-dir",
                                home(), "--shell", "/usr/sbin/nologin", user_});
        QVERIFY2(added.code == 0, qPrintable(added.output));
        userMade_ = true;
        QVERIFY(QDir().mkpath(home()));
        QCOMPARE(runTool("chown", {user_ + ":" + user_, home()}).code, 0);

        // The test authority that this build trusts, and the service's certificate from it.
        const QString authority = QFileInfo(QString::fromUtf8(settings::kTrustedCaFile)).path();
        const Outcome issued = runTool(repositoryPath("tools/test-ca/make-test-ca.sh"),
                                       {authority, QStringLiteral("192.0.2.130")});
        QVERIFY2(issued.code == 0, qPrintable(issued.output));

        const Outcome up =
            lab({"up", "--service", NORVANE_ACCOUNT_SERVICE_PROGRAM, "--data",
                 QStringLiteral(NORVANE_TEST_DATA_DIR "/e2e/lab_accounts.json"), "--tls-cert",
                 authority + "/server.pem", "--tls-key", authority + "/server.key", "--helper",
                 NORVANE_HELPER_PROGRAM, "--user", user_},
                300'000);
        labUp_ = true;
        QVERIFY2(up.code == 0, qPrintable(up.output));
        for (const QString& line : lab({"env"}).output.split(QLatin1Char('\n'))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0) labEnv_.insert(line.left(equals), line.mid(equals + 1));
        }
        QVERIFY(!labEnv_.value("CLIENT_LINK").isEmpty());

        // One keyring session for every step, as a desktop session would keep it across
        // restarts of the client. It lives until its standard input closes.
        keyring_.start(labScript(),
                       {"client", user_, repositoryPath("scripts/with-keyring"), "bash", "-c",
                        "printf '%s\\n' \"DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS\" "
                        "\"XDG_DATA_HOME=$XDG_DATA_HOME\" \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\"; "
                        "exec cat >/dev/null"});
        while (sessionEnv_.size() < 3 && keyring_.waitForReadyRead(30'000)) {
            while (keyring_.canReadLine()) {
                sessionEnv_.append(QString::fromLocal8Bit(keyring_.readLine()).trimmed());
            }
        }
        QVERIFY2(sessionEnv_.size() == 3, "the keyring session did not start");
    }

    void cleanupTestCase() {
        if (keyring_.state() != QProcess::NotRunning) {
            keyring_.closeWriteChannel();
            if (!keyring_.waitForFinished(30'000)) {
                keyring_.kill();
                keyring_.waitForFinished();
            }
        }
        if (labUp_) {
            // A tunnel that a failed step left up: its userspace process ends with its
            // interface, not with the namespace.
            if (tunnelPresent()) lab({"exec", "ip", "link", "delete", settings::kTunnelName});
            const Outcome down = lab({"down"});
            if (down.code != 0)
                qWarning("The lab could not be torn down: %s", qPrintable(down.output));
        }
        if (userMade_) runTool("userdel", {user_});
    }

    void signInChangesTheTemporaryPassword() {
        QCOMPARE(runStep("signInWithATemporaryPassword"), 0);
    }

    void connectRestoreDropAndDisconnect() {
        QCOMPARE(runStep("connectThroughTheServerPicker"), 0);
        QVERIFY2(tunnelPresent(), "the tunnel went down with the client");
        QCOMPARE(runStep("restartRestoresTheConnection"), 0);
    }

    void killedClientLeavesItsRulesUntilTheNextStart() {
        QCOMPARE(runStep("killedWhileBlocking", true), 0);
        QVERIFY2(rulesPresent(), "the rules went with the client");
        QCOMPARE(answer("probes-blocked"), QStringLiteral("ok"));
        QCOMPARE(runStep("nextStartClearsTheRules"), 0);
    }

    void signOutWhileConnectingLeavesNothing() { QCOMPARE(runStep("signOutWhileConnecting"), 0); }

    void checkoutAddsAProduct() { QCOMPARE(runStep("checkoutAddsAProduct"), 0); }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kStepVariable)) {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ClientSteps steps;
        return QTest::qExec(&steps, argc, argv);
    }
    QCoreApplication application(argc, argv);
    ClientLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_client_lab.moc"
