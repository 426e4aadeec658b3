// The client's own sign-in, drawn in its real QML: from the press on "Login" to the first frame
// that shows a product card, the peak memory at that moment, and (with --press-connect ID) the
// longest stretch for which one press on that product's Connect button keeps the GUI thread from
// its event loop, until the connect has ended.
//
//   bench_dashboard --service http://127.0.0.1:PORT --email E --password P [--press-connect ID]
//
// Everything but the tunnel, the firewall, the tray and the browser is the client's own: the
// system keyring (run it under scripts/with-keyring), the protected files, the account service
// given by --service. Production timings throughout.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "bench_common.h"
#include "core/app_paths.h"
#include "core/endpoints.h"
#include "helper/nft_rule_tool.h"
#include "platform/clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/sodium_data_protection.h"
#include "app/client.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "support/await_task.h"
#include "support/fakes/fake_process_exit.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/recording_command_runner.h"

#include <QApplication>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

using namespace norvane;

namespace {

constexpr int kLimitMs = 600'000;

// The client's facilities: the real keyring and data protection, fakes for the rest.
Platform benchPlatform(FakeTunnelComponent*& tunnel) {
    Platform platform;
    platform.secureStore = std::make_unique<KeychainSecureStore>(QStringLiteral("norvane-bench"));
    platform.dataProtection = std::make_unique<SodiumDataProtection>(*platform.secureStore);
    platform.urlLauncher = std::make_unique<FakeUrlLauncher>();
    platform.clock = std::make_unique<SystemClock>();
    // Nothing reaches the system's firewall or a real tunnel from here.
    platform.commandRunner = std::make_unique<RecordingCommandRunner>();
    platform.ruleTool =
        std::make_unique<NftRuleTool>(*platform.commandRunner, QStringLiteral("/usr/sbin/nft"));
    platform.tray = std::make_unique<FakeTray>();
    platform.processExit = std::make_unique<FakeProcessExit>();
    platform.window = std::make_unique<FakeWindowControl>();
    auto fake = std::make_unique<FakeTunnelComponent>();
    tunnel = fake.get();
    platform.tunnel = std::move(fake);
    return platform;
}

QQuickItem* item(QQuickWindow* window, const QString& name) {
    return bench::findItem(window->contentItem(), name);
}

void typeInto(QQuickWindow* window, const QString& field, const QString& text) {
    QQuickItem* input = item(window, field);
    if (!input) bench::fail(QStringLiteral("no %1 on the sign-in screen").arg(field));
    bench::clickCentre(window, input);
    if (!bench::waitUntil([input] { return input->hasActiveFocus(); }, 5'000)) {
        bench::fail(QStringLiteral("%1 takes no focus").arg(field));
    }
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

void measureConnectPress(QQuickWindow* window, FakeTunnelComponent* tunnel, const QString& id) {
    QQuickItem* button = item(window, QStringLiteral("connectButton_") + id);
    QQuickItem* page = item(window, QStringLiteral("dashboardScreen"));
    QObject* state = page ? page->property("screenState").value<QObject*>() : nullptr;
    if (!button || !button->isVisible() || !state) {
        bench::fail(QStringLiteral("no visible Connect button for product %1").arg(id));
    }
    bench::GapGauge gauge;
    gauge.start();
    // The press is delivered from the event loop, as a real one is, so the gauge sees it whole.
    QTimer::singleShot(0, window, [window, button] { bench::clickCentre(window, button); });
    const bool ended = bench::waitUntil(
        [&] {
            return tunnel->count(QStringLiteral("start")) > 0 &&
                   !state->property("isToggling").toBool();
        },
        kLimitMs);
    gauge.stop();
    if (!ended) bench::fail(QStringLiteral("the connect did not end"));
    if (state->property("connectedProductId").toString() != id) {
        bench::fail(QStringLiteral("product %1 is not connected after the press").arg(id));
    }
    bench::report("connect_press_block_ms", gauge.longestMs());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    const bench::Account account = bench::accountOptions(
        "bench_dashboard --service URL --email E --password P [--press-connect ID]");
    setEndpoints({account.service, account.service + QStringLiteral("/ip"),
                  account.service + QStringLiteral("/stayport")});
    FakeTunnelComponent* tunnel = nullptr;
    Client client(benchPlatform(tunnel));
    // Signed out, whatever an earlier run left in the keyring: the start goes to the sign-in.
    test::awaitTask(client.api.deleteToken());

    NorvaneApp root(client);
    root.run();
    QQuickWindow* window = root.window();
    if (!window) bench::fail(QStringLiteral("the main window did not load"));
    window->show();
    if (!QTest::qWaitForWindowExposed(window) ||
        !bench::waitUntil([window] { return item(window, QStringLiteral("loginButton")); },
                          30'000)) {
        bench::fail(QStringLiteral("the sign-in screen did not appear"));
    }
    typeInto(window, QStringLiteral("emailFieldInput"), account.email);
    typeInto(window, QStringLiteral("passwordFieldInput"), account.password);

    bench::FrameWatch drawn(window, [window, &client] {
        if (client.navigation.currentScreen() != QLatin1String("dashboard")) return false;
        QQuickItem* card =
            bench::findItemByPrefix(window->contentItem(), QStringLiteral("productCard_"));
        return card && card->isVisible();
    });
    drawn.start();
    bench::clickCentre(window, item(window, QStringLiteral("loginButton")));
    if (!drawn.wait(kLimitMs)) bench::fail(QStringLiteral("no product card was drawn"));
    bench::report("signin_to_drawn_ms", drawn.elapsedMs());
    bench::report("peak_memory_mib", bench::peakMemoryMiB());

    const QString pressId = bench::option(QStringLiteral("press-connect"));
    if (!pressId.isEmpty()) measureConnectPress(window, tunnel, pressId);
    return 0;
}
