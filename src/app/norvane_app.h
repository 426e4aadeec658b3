#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace norvane {

// The root of the user interface: the QML engine with the Material dark theme, the one locale
// (en_US), the application icon and the start screen. While it exists it hides the main window
// whenever the application is reported hidden, and when the user minimises the window while a
// tray icon can bring it back, so the client lives on in the tray.
class NorvaneApp : public QObject {
    Q_OBJECT
public:
    explicit NorvaneApp(QObject* parent = nullptr);
    ~NorvaneApp() override;

    // Loads the user interface. The window stays hidden until the window control shows it.
    void run();
    QQmlApplicationEngine& engine() { return *engine_; }
    QQuickWindow* window() const;

    static const QUrl kMainQml;

private:
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void onWindowStateChanged(Qt::WindowState state);

    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace norvane
