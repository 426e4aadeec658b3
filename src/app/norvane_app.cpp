#include "app/norvane_app.h"

#include "app/app_window.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace norvane {

const QUrl NorvaneApp::kMainQml(QStringLiteral("qrc:/qt/qml/Norvane/qml/Main.qml"));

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

NorvaneApp::~NorvaneApp() = default;

void NorvaneApp::run() { engine_->load(kMainQml); }

QQuickWindow* NorvaneApp::window() const {
    const auto roots = engine_->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

void NorvaneApp::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationHidden) appWindow().hide();
}

}  // namespace norvane
