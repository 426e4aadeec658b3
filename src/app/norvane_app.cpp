#include "app/norvane_app.h"

#include "app/accessible_text_input.h"
#include "app/auth_gate.h"
#include "app/client.h"
#include "core/async.h"
#include "core/log.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>

#include <utility>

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
}  // namespace

NorvaneApp::NorvaneApp(Client& client, QObject* parent) : NorvaneApp(parent) { attach(client); }

NorvaneApp::NorvaneApp(QObject* parent) : QObject(parent) {
    // The style can be chosen once per process, before any QML has been loaded.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        return true;
    }();
    Q_UNUSED(styled);
    installAccessibleTextInputs();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvane VPN"));
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setUiLanguage(QStringLiteral("en_US"));
}

void NorvaneApp::attach(Client& client) {
    client_ = &client;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &NorvaneApp::didChangeAppLifecycleState);
}

void NorvaneApp::startLoading() {
    if (component_ || root_) return;
    component_ = new QQmlComponent(engine_.get(), kMainQml, QQmlComponent::Asynchronous);
}

NorvaneApp::~NorvaneApp() {
    // The views go before the engine and the state they show.
    root_.reset();
    engine_.reset();
}

void NorvaneApp::run(AuthGate* gate) {
    engine_->setInitialProperties(initialProperties(gate));
    engine_->load(kMainQml);
    adopt(window());
}

QCoro::Task<> NorvaneApp::load(AuthGate* gate) {
    QPointer<NorvaneApp> self = this;
    // Compiled and its imports loaded on the engine's loader thread: meanwhile the event loop
    // runs, and with it the start screen's reads of the user's stores.
    startLoading();
    QQmlComponent* component = std::exchange(component_, nullptr);
    if (component->isLoading()) {
        SignalWait loaded(component, &QQmlComponent::statusChanged);
        co_await loaded;
    }
    if (!self) co_return;
    if (component->isError()) qWarning().noquote() << component->errorString();
    root_.reset(component->createWithInitialProperties(initialProperties(gate)));
    component->deleteLater();
    adopt(window());
}

AuthGate* NorvaneApp::gateOr(AuthGate* gate) {
    if (gate) return gate;
    ownGate_ = std::make_unique<AuthGate>(client_->api, client_->navigation);
    return ownGate_.get();
}

QVariantMap NorvaneApp::initialProperties(AuthGate* gate) {
    return {{QStringLiteral("authGate"), QVariant::fromValue(gateOr(gate))},
            {QStringLiteral("screens"), QVariant::fromValue(&client_->screens)},
            {QStringLiteral("navigation"), QVariant::fromValue(&client_->navigation)}};
}

void NorvaneApp::adopt(QQuickWindow* main) {
    if (!main) return;
    connect(main, &QWindow::windowStateChanged, this, &NorvaneApp::onWindowStateChanged);
    // Decoding the icon's sizes and handing them to the window system takes longer than drawing
    // the start screen, so it waits until the first frame is out.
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

QQuickWindow* NorvaneApp::window() const {
    if (root_) return qobject_cast<QQuickWindow*>(root_.get());
    const auto roots = engine_->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

QCoro::Task<> NorvaneApp::firstFrame() {
    if (drawn_) co_return;
    SignalWait drawn(this, &NorvaneApp::firstFrameDrawn);
    co_await drawn;
}

void NorvaneApp::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationHidden) client_->platform.window->hide();
}

void NorvaneApp::onWindowStateChanged(Qt::WindowState state) {
    if (state != Qt::WindowMinimized || !client_->tray.canBringTheWindowBack()) return;
    // Hidden once the window system has finished minimising, and only if it still is.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QQuickWindow* main = window();
            if (main && main->isVisible() && (main->windowStates() & Qt::WindowMinimized)) {
                client_->platform.window->hide();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace norvane
