// The tray through QSystemTrayIcon: the real menu, the icon, the title and the activations.
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/system_tray_icon.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_window_control.h"
#include "support/test_environment.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

using namespace norvane;
using namespace norvane::test;

// Registers ActivationReason as a metatype so QTest::addColumn and QFETCH can carry it as a column
// of the data-driven activation test.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TrayIconTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt in init and dropped in cleanup, so each test starts from a fresh client and a fresh
    // tray.
    std::unique_ptr<TestClient> client_;
    // Not owned: platform.tray holds the icon; the pointer is valid only between init and cleanup.
    SystemTrayIcon* tray_ = nullptr;

    SystemTray& systemTray() { return (*client_)->tray; }

private slots:
    // A client of fakes but for its tray, the real icon.
    void init() {
        // The lambda runs while the TestClient builds its platform and puts the real
        // SystemTrayIcon where a fake would go; tray_ is read before the move, since afterwards
        // `icon` is empty.
        client_ = std::make_unique<TestClient>([this](Platform& platform) {
            auto icon = std::make_unique<SystemTrayIcon>();
            tray_ = icon.get();
            platform.tray = std::move(icon);
        });
    }
    // The icon goes while the application still exists.
    void cleanup() { client_.reset(); }

    void buildsTheConnectedMenu() {
        LogCapture log;
        awaitTask(systemTray().initSystemTray());
        QVERIFY(systemTray().initialized());
        // The tray shows the connection's state: the tunnel reports it is up.
        client_->fakes.tunnel->report(QStringLiteral("connected"));
        QCOMPARE((*client_)->connection.state(), Connection::State::Connected);
        // The tray is redrawn only by this call, so the tooltip and menu are checked after it, not
        // after the report.
        awaitTask(systemTray().updateTrayIcon());
        QVERIFY(log.lines.isEmpty());

        QSystemTrayIcon* icon = tray_->icon();
        QVERIFY(icon);
        QVERIFY(!icon->icon().isNull());
        QCOMPARE(icon->toolTip(), QStringLiteral("Norvane VPN - Connected"));
        QMenu* menu = icon->contextMenu();
        QVERIFY(menu);
        // Separators are kept even when adjacent, which is why the disconnected menu below still
        // lists "-", "-" with nothing between them.
        QVERIFY(!menu->separatorsCollapsible());
        QStringList shown;
        for (QAction* action : menu->actions()) {
            // Every entry of the connected menu must be clickable, separators included.
            QVERIFY(action->isEnabled());
            shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(shown, (QStringList{"Show Norvane VPN", "-", "Disconnect VPN", "-", "Quit"}));

        // The first entry is "Show …"; the fake window records each call, so exactly one "show"
        // proves one trigger reached it.
        menu->actions().first()->trigger();
        QCOMPARE(client_->fakes.window->calls, QStringList{"show"});

        client_->fakes.tunnel->report(QStringLiteral("disconnected"));
        QCOMPARE((*client_)->connection.state(), Connection::State::Disconnected);
        awaitTask(systemTray().updateTrayIcon());
        QCOMPARE(icon->toolTip(), QStringLiteral("Norvane VPN"));
        shown.clear();
        for (QAction* action : icon->contextMenu()->actions()) {
            shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        // Disconnected, only the disconnect entry goes: five entries become four, both separators
        // kept.
        QCOMPARE(shown, (QStringList{"Show Norvane VPN", "-", "-", "Quit"}));
    }

    void activationsBecomeEvents_data() {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<bool>("menuOpens");
        // Only a plain click shows the window, and only Context opens the menu; double and middle
        // clicks change neither.
        QTest::newRow("click") << QSystemTrayIcon::Trigger << QStringList{"show"} << false;
        QTest::newRow("right-click") << QSystemTrayIcon::Context << QStringList{} << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << QStringList{} << false;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << QStringList{} << false;
    }
    void activationsBecomeEvents() {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(QStringList, windowCalls);
        QFETCH(bool, menuOpens);
        awaitTask(systemTray().initSystemTray());
        QMenu* menu = tray_->icon()->contextMenu();
        // Emitting the signal by hand is the only way to activate an offscreen tray.
        emit tray_->icon()->activated(reason);
        // Posted after whatever the event started: once it has run, that has happened too.
        bool settled = false;
        QTimer::singleShot(0, [&settled] { settled = true; });
        QTRY_VERIFY(settled);
        QCOMPARE(client_->fakes.window->calls, windowCalls);
        QCOMPARE(menu->isVisible(), menuOpens);
        // Hidden so an opened popup does not outlive this row.
        menu->hide();
    }

    // The menu is replaced from inside a handler of its own action, while that action's trigger is
    // still running.
    void menuReplacedFromItsOwnItem() {
        awaitTask(tray_->initialize("Norvane VPN", "assets/tray_icon.ico"));
        bool replaced = false;
        std::vector<TrayMenuItem> items;
        // The item's callback awaits setContextMenu before trigger() returns, so the first menu
        // must stay usable until its own handler ends.
        items.push_back({TrayMenuItem::Kind::Label, "Replace", true, [this, &replaced] {
                             std::vector<TrayMenuItem> next;
                             next.push_back({TrayMenuItem::Kind::Label, "Next", true, {}});
                             awaitTask(tray_->setContextMenu(std::move(next)));
                             replaced = true;
                         }});
        awaitTask(tray_->setContextMenu(std::move(items)));
        QPointer<QMenu> first = tray_->icon()->contextMenu();
        first->actions().first()->trigger();
        QVERIFY(replaced);
        QCOMPARE(tray_->icon()->contextMenu()->actions().first()->text(), QStringLiteral("Next"));
        // The old menu is only required to go eventually; QTRY_VERIFY keeps the event loop running
        // until the pointer clears.
        QTRY_VERIFY(!first);
    }

    // One image per state, each its own picture at the sizes trays draw.
    void eachStateHasItsOwnImage() {
        const QStringList states{"assets/icons/tray-unprotected.svg",
                                 "assets/icons/tray-protected.svg",
                                 "assets/icons/tray-blocked.svg"};
        // Each size is checked separately: a pair of states may look alike when scaled down even
        // if they differ at full size.
        for (const int size : {16, 22, 32}) {
            QList<QImage> images;
            for (const QString& state : states) {
                awaitTask(tray_->initialize("Norvane VPN", state));
                const QImage image = tray_->icon()
                                         ->icon()
                                         .pixmap(size, size)
                                         .toImage()
                                         .convertToFormat(QImage::Format_ARGB32);
                // A QIcon may hand back a smaller pixmap than asked; the image must fill the whole
                // square.
                QCOMPARE(image.size(), QSize(size, size));
                // Compared with every earlier state at this size: 0, 1 and 2 comparisons, three
                // per size; the failing file is named in the message.
                for (const QImage& other : images) QVERIFY2(image != other, qPrintable(state));
                images.append(image);
            }
        }
    }

    // Where notifications are the tray's own messages (Windows), they need the icon. (What the
    // platform then draws cannot be seen offscreen.)
    void trayMessagesNeedTheIcon() {
        TrayMessageNotifier notifier(*tray_);
        // Before initialize there is no icon to carry the message, so notify fails with Error.
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(notifier.notify("Norvane VPN", "early")));
        awaitTask(tray_->initialize("Norvane VPN", "assets/icons/tray-blocked.svg"));
        awaitTask(notifier.notify("Norvane VPN: connection lost", "Traffic is blocked."));
    }

    void missingIconIsAnError() {
        try {
            awaitTask(tray_->initialize("Norvane VPN", "assets/missing.ico"));
            QFAIL("no error");
        } catch (const Error& error) {
            // The message names the path it looked for.
            QCOMPARE(error.text(), QStringLiteral("Tray icon not found: assets/missing.ico"));
        }
        // A failed initialize leaves no QSystemTrayIcon behind.
        QVERIFY(!tray_->icon());
    }

    void operationsBeforeInitialisationFail() {
        // setTitle fails through its task; registerEventHandler throws at once, without awaitTask.
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(tray_->setTitle("Norvane VPN")));
        QVERIFY_THROWS_EXCEPTION(Error, tray_->registerEventHandler([](const QString&) {}));
    }
};

// QTEST_MAIN gives the test a QApplication, which QSystemTrayIcon and QMenu as widgets need.
QTEST_MAIN(TrayIconTest)
#include "tst_tray_icon.moc"
