import QtQuick
import QtQuick.Controls
import Norvane

Page {
    objectName: "loginScreen"
    background: Rectangle { color: Theme.screenBackground }
    Component.onCompleted: Navigation.setCurrentScreen("login")

    Label {
        anchors.centerIn: parent
        text: "Norvane VPN"
    }
}
