// The floor under the client's start-up: the client's own sign-in form (its QML and its state
// object) in a bare window of the client's size and style, shown at once. Nothing else of the
// client comes up: its objects are made from stand-ins (no secure store, no tunnel, no tray, no
// start screen), only so that the form's state can be made as the client makes it. scripts/bench
// starts it through bench_launch, as it starts the client, in a fresh home (no remembered
// sign-in), and takes the time to its first frame and its peak memory.
#include "bench_first_frame.h"
#include "support/fake_platform.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    norvane::test::Fakes fakes;
    norvane::Client client(norvane::test::fakePlatform(fakes));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("screens"), QVariant::fromValue(&client.screens)}});
    engine.loadData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

ApplicationWindow {
    id: window
    required property ScreenFactory screens
    width: 420
    height: 760
    visible: true
    title: "Sign-in floor"
    Material.theme: Material.Dark
    LoginView { anchors.fill: parent; focus: true; screens: window.screens }
}
)"));
    if (engine.rootObjects().isEmpty()) return 1;
    bench::writeFirstFrameLine(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
    return QGuiApplication::exec();
}
