import QtQuick
import QtQuick.Controls
import Norvane

Page {
    objectName: "changePasswordScreen"
    background: Rectangle { color: Theme.screenBackground }
    Component.onCompleted: Navigation.setCurrentScreen("changePassword")

    Label {
        anchors.centerIn: parent
        text: "Set Your Password"
    }
}
