import QtQuick
import QtQuick.Controls
import Norvane

// A transient message along the bottom edge; hidden while `text` is empty. A tap dismisses it.
Rectangle {
    id: root

    property string text
    property color tint: Theme.cardBorder

    signal dismissed()

    objectName: "snackBar"
    visible: text !== ""
    implicitHeight: label.implicitHeight + 2 * Theme.spaceXl
    radius: Theme.radiusButton
    color: tint
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: label
        objectName: "snackText"
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.spaceXxl
        width: parent.width - 2 * Theme.spaceXxl
        text: root.text
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.ignored: true  // the bar carries it as its name
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.dismissed()
    }
}
