// The window control over the QML main window: ready notice, show and the close request.
#include "app/app_window.h"
#include "support/test_environment.h"

#include <QQuickWindow>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

// Each test builds its own QQuickWindow and QuickWindowControl, so no window state carries over
// from one test to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void readyOnceTheWindowIsBuilt() {
        QQuickWindow window;
        QuickWindowControl control;
        int early = 0;
        control.whenReady([&early] { ++early; });
        QCoreApplication::processEvents();  // nothing becomes ready without a window
        QCOMPARE(early, 0);

        control.attach(&window);
        QTRY_COMPARE(early, 1);
        int late = 0;
        // Once ready, a callback runs inside whenReady itself: late is checked with no event
        // processing in between, and the early callback must not run again.
        control.whenReady([&late] { ++late; });
        QCOMPARE(late, 1);
        QCoreApplication::processEvents();
        QCOMPARE(early, 1);
    }

    void showRestoresAndHideHides() {
        QQuickWindow window;
        QuickWindowControl control;
        control.attach(&window);
        // Starting minimized makes show prove two things: the window becomes visible and loses its
        // minimized state.
        window.showMinimized();
        control.show();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        control.hide();
        QVERIFY(!window.isVisible());
    }

    void closeRequestRunsTheActionInstead() {
        QQuickWindow window;
        QuickWindowControl control;
        control.attach(&window);
        control.show();
        int requests = 0;
        control.onCloseRequested([&requests] { ++requests; });
        // With an action set, the close is refused: close returns false, the action runs once and
        // the window stays visible.
        QVERIFY(!window.close());
        QCOMPARE(requests, 1);
        QVERIFY(window.isVisible());

        control.onCloseRequested([&control] { control.hide(); });
        window.close();
        QVERIFY(!window.isVisible());
    }

    void closesNormallyWithoutAnAction() {
        QQuickWindow window;
        QuickWindowControl control;
        control.attach(&window);
        control.show();
        // With no action registered, the close is accepted and returns true.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
