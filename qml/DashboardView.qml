import QtQuick
import QtQuick.Controls
import Norvane

Page {
    objectName: "dashboardScreen"
    background: Rectangle { color: Theme.background }
    Component.onCompleted: Navigation.setCurrentScreen("dashboard")

    Label {
        anchors.centerIn: parent
        text: "Norvane VPN"
    }
}
