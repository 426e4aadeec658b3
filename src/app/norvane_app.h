#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <QCoroTask>

#include <memory>

class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace norvane {

class AuthGate;
struct Client;

// The root of the user interface: the QML engine with the Material dark theme, the one locale
// (en_US), the application icon and the start screen. While it exists it hides the main window
// whenever the application is reported hidden, and when the user minimises the window while a
// tray icon can bring it back, so the client lives on in the tray.
class NorvaneApp : public QObject {
    Q_OBJECT
public:
    // The window shows `client`'s screens and hides through its window control.
    explicit NorvaneApp(Client& client, QObject* parent = nullptr);
    // The engine alone, so that the main QML can start compiling (startLoading) before the
    // client's objects exist; attach() hands it the client before the window is made.
    explicit NorvaneApp(QObject* parent = nullptr);
    ~NorvaneApp() override;

    // The client whose screens the window shows; once, before run() or load().
    void attach(Client& client);
    // Starts compiling the main QML and loading its imports on the engine's loader thread; load()
    // takes up this compilation instead of starting its own.
    void startLoading();

    // Loads the user interface around the start screen's state `gate`, which the caller made
    // (and so started) earlier; without one the root makes its own. The window stays hidden
    // until the window control shows it. Only the start screen's content is built: the other
    // screens are loaded when they are first shown.
    void run(AuthGate* gate = nullptr);
    // run(), with the QML compiled and its imports loaded away from the event loop, which goes
    // on meanwhile; resolves once the window (hidden) exists.
    QCoro::Task<> load(AuthGate* gate);
    QQmlApplicationEngine& engine() { return *engine_; }
    QQuickWindow* window() const;

    // Resolves once the window's first frame is out; the window only draws once shown, and it
    // is shown with the start screen's content. The moment is logged as "First screen drawn".
    QCoro::Task<> firstFrame();

    static const QUrl kMainQml;

signals:
    void firstFrameDrawn();

private:
    AuthGate* gateOr(AuthGate* gate);
    void adopt(QQuickWindow* main);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void onWindowStateChanged(Qt::WindowState state);

    QVariantMap initialProperties(AuthGate* gate);

    Client* client_ = nullptr;
    std::unique_ptr<AuthGate> ownGate_;  // when the caller made none
    std::unique_ptr<QQmlApplicationEngine> engine_;
    std::unique_ptr<QObject> root_;       // the window made by load()
    QQmlComponent* component_ = nullptr;  // the main QML while it compiles (startLoading)
    bool drawn_ = false;
};

}  // namespace norvane
