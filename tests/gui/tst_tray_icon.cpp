// The tray through QSystemTrayIcon: the real menu, the icon, the title and the activations.
#include "app/system_tray.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "platform/system_tray_icon.h"
#include "support/await_task.h"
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

Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

class TrayIconTest : public QObject {
    Q_OBJECT

private:
    SystemTrayIcon* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;

private slots:
    void init() {
        _trayInitialized = false;
        tray_ = Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
        window_ = Seam<WindowControl>::install(std::make_unique<FakeWindowControl>());
    }
    // The icon goes while the application still exists.
    void cleanup() { Seam<Tray>::install(std::make_unique<FakeTray>()); }

    void buildsTheConnectedMenu() {
        LogCapture log;
        awaitTask(initSystemTray());
        QVERIFY(_trayInitialized);
        awaitTask(updateTrayIcon(true));
        QVERIFY(log.lines.isEmpty());

        QSystemTrayIcon* icon = tray_->icon();
        QVERIFY(icon);
        QVERIFY(!icon->icon().isNull());
        QCOMPARE(icon->toolTip(), QStringLiteral("Norvane VPN - Connected"));
        QMenu* menu = icon->contextMenu();
        QVERIFY(menu);
        QVERIFY(!menu->separatorsCollapsible());
        QStringList shown;
        for (QAction* action : menu->actions()) {
            QVERIFY(action->isEnabled());
            shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(shown, (QStringList{"Show Norvane VPN", "-", "Disconnect VPN", "-", "Quit"}));

        menu->actions().first()->trigger();
        QCOMPARE(window_->calls, QStringList{"show"});

        awaitTask(updateTrayIcon(false));
        QCOMPARE(icon->toolTip(), QStringLiteral("Norvane VPN"));
        shown.clear();
        for (QAction* action : icon->contextMenu()->actions()) {
            shown.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(shown, (QStringList{"Show Norvane VPN", "-", "-", "Quit"}));
    }

    void activationsBecomeEvents_data() {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<bool>("menuOpens");
        QTest::newRow("click") << QSystemTrayIcon::Trigger << QStringList{"show"} << false;
        QTest::newRow("right-click") << QSystemTrayIcon::Context << QStringList{} << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << QStringList{} << false;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << QStringList{} << false;
    }
    void activationsBecomeEvents() {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(QStringList, windowCalls);
        QFETCH(bool, menuOpens);
        awaitTask(initSystemTray());
        QMenu* menu = tray_->icon()->contextMenu();
        emit tray_->icon()->activated(reason);
        // Posted after whatever the event started: once it has run, that has happened too.
        bool settled = false;
        QTimer::singleShot(0, [&settled] { settled = true; });
        QTRY_VERIFY(settled);
        QCOMPARE(window_->calls, windowCalls);
        QCOMPARE(menu->isVisible(), menuOpens);
        menu->hide();
    }

    void menuReplacedFromItsOwnItem() {
        awaitTask(tray_->initialize("Norvane VPN", "assets/tray_icon.ico"));
        bool replaced = false;
        std::vector<TrayMenuItem> items;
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
        QTRY_VERIFY(!first);
    }

    // One image per state, each its own picture at the sizes trays draw.
    void eachStateHasItsOwnImage() {
        const QStringList states{"assets/icons/tray-unprotected.svg",
                                 "assets/icons/tray-protected.svg",
                                 "assets/icons/tray-blocked.svg"};
        for (const int size : {16, 22, 32}) {
            QList<QImage> images;
            for (const QString& state : states) {
                awaitTask(tray_->initialize("Norvane VPN", state));
                const QImage image = tray_->icon()
                                         ->icon()
                                         .pixmap(size, size)
                                         .toImage()
                                         .convertToFormat(QImage::Format_ARGB32);
                QCOMPARE(image.size(), QSize(size, size));
                for (const QImage& other : images) QVERIFY2(image != other, qPrintable(state));
                images.append(image);
            }
        }
    }

    // Where notifications are the tray's own messages (Windows), they need the icon. (What the
    // platform then draws cannot be seen offscreen.)
    void trayMessagesNeedTheIcon() {
        TrayMessageNotifier notifier(*tray_);
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(notifier.notify("Norvane VPN", "early")));
        awaitTask(tray_->initialize("Norvane VPN", "assets/icons/tray-blocked.svg"));
        awaitTask(notifier.notify("Norvane VPN: connection lost", "Traffic is blocked."));
    }

    void missingIconIsAnError() {
        try {
            awaitTask(tray_->initialize("Norvane VPN", "assets/missing.ico"));
            QFAIL("no error");
        } catch (const Error& error) {
            QCOMPARE(error.text(), QStringLiteral("Tray icon not found: assets/missing.ico"));
        }
        QVERIFY(!tray_->icon());
    }

    void operationsBeforeInitialisationFail() {
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(tray_->setTitle("Norvane VPN")));
        QVERIFY_THROWS_EXCEPTION(Error, tray_->registerEventHandler([](const QString&) {}));
    }
};

QTEST_MAIN(TrayIconTest)
#include "tst_tray_icon.moc"
