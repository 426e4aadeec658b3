#include "app/norvane_app.h"

#include "app/app_window.h"
#include "app/auth_gate.h"
#include "app/system_tray.h"
#include "core/async.h"
#include "core/log.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace norvane {

const QUrl NorvaneApp::kMainQml(QStringLiteral("qrc:/qt/qml/Norvane/qml/Main.qml"));

namespace {
// The application icon in every size it is drawn at; the desktop entry uses the same files.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/qt/qml/Norvane/assets/icons/norvane-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

bool trayCanBringTheWindowBack() { return _trayInitialized && systemTray().isAvailable(); }
}  // namespace

NorvaneApp::NorvaneApp(QObject* parent) : QObject(parent) {
    // The style can be chosen once per process, before any QML has been loaded.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return true;
    }();
    Q_UNUSED(styled);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvane VPN"));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setUiLanguage(QStringLiteral("en_US"));
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &NorvaneApp::didChangeAppLifecycleState);
}

NorvaneApp::~NorvaneApp() {
    // The views go before the state they show.
    engine_.reset();
}

void NorvaneApp::run(AuthGate* gate) {
    if (!gate) {
        ownGate_ = std::make_unique<AuthGate>();
        gate = ownGate_.get();
    }
    engine_->setInitialProperties({{QStringLiteral("authGate"), QVariant::fromValue(gate)}});
    engine_->load(kMainQml);
    if (QQuickWindow* main = window()) {
        connect(main, &QWindow::windowStateChanged, this, &NorvaneApp::onWindowStateChanged);
        // Decoding the icon's sizes and handing them to the window system takes longer than
        // drawing the start screen, so it waits until the first frame is out.
        connect(
            main, &QQuickWindow::frameSwapped, this,
            [this] {
                drawn_ = true;
                logLine(QStringLiteral("First screen drawn"));
                emit firstFrameDrawn();
                QGuiApplication::setWindowIcon(applicationIcon());
            },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
}

QCoro::Task<> NorvaneApp::firstFrame() {
    if (drawn_) co_return;
    SignalWait drawn(this, &NorvaneApp::firstFrameDrawn);
    co_await drawn;
}

QQuickWindow* NorvaneApp::window() const {
    const auto roots = engine_->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

void NorvaneApp::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationHidden) appWindow().hide();
}

void NorvaneApp::onWindowStateChanged(Qt::WindowState state) {
    if (state != Qt::WindowMinimized || !trayCanBringTheWindowBack()) return;
    // Hidden once the window system has finished minimising, and only if it still is.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QQuickWindow* main = window();
            if (main && main->isVisible() && (main->windowStates() & Qt::WindowMinimized)) {
                appWindow().hide();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace norvane
