// Beside the client's start-up: a bare Qt Quick Controls window of the client's size and style
// with one line of text. scripts/bench starts it through bench_launch, as it starts the client,
// and takes the time to its first frame and its peak memory.
#include "bench_first_frame.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 420
    height: 760
    visible: true
    title: "Bare window"
    Material.theme: Material.Dark
    Label { anchors.centerIn: parent; text: "Bare window" }
}
)"));
    if (engine.rootObjects().isEmpty()) return 1;
    bench::writeFirstFrameLine(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
    return QGuiApplication::exec();
}
