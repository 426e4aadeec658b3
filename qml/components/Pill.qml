import QtQuick
import QtQuick.Controls

// A small badge: the text in `tint` on a faint pill of the same colour with a full-colour edge.
Rectangle {
    id: root

    property alias text: label.text
    property color tint: "white"
    property color textColor: tint
    property color fill: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    property int fontSize: 12

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: fill
    border.width: 1
    border.color: tint

    Label {
        id: label
        objectName: root.objectName + "Text"
        anchors.centerIn: parent
        color: root.textColor
        font.pixelSize: root.fontSize
        font.bold: true
    }
}
