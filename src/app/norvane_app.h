#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace norvane {

// The root of the user interface: the QML engine with the Material dark theme, the one locale
// (en_US) and the start screen. While it exists it hides the main window whenever the
// application is reported hidden, so the client lives on in the tray.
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

    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace norvane
