import QtQuick
import QtQuick.Controls
import Norvane

// The dashboard's transient message along the bottom edge; hidden while there is none.
Rectangle {
    id: root

    required property DashboardScreen dashboard

    objectName: "snackBar"
    visible: dashboard.snackText !== ""
    implicitHeight: label.implicitHeight + 28
    radius: 8
    color: DashboardPresenter.snackColor(dashboard.snackKind)

    Label {
        id: label
        objectName: "snackText"
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        text: root.dashboard.snackText
        color: "white"
        wrapMode: Text.Wrap
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.dashboard.dismissSnack()
    }
}
