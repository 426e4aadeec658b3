import QtQuick
import QtQuick.Controls
import Norvane

// A small badge: the text in `tint` on a faint pill of the same colour with a full-colour edge.
Rectangle {
    id: root

    property alias text: label.text
    property color tint: Theme.onSurface
    property color textColor: tint
    property color fill: Theme.faded(tint, Theme.faintAlpha)
    property int fontSize: Theme.fontSmall

    implicitWidth: label.implicitWidth + 2 * Theme.spaceM
    implicitHeight: label.implicitHeight + Theme.spaceS
    radius: height / 2
    color: fill
    border.width: Theme.borderWidth
    border.color: tint
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Label {
        id: label
        objectName: root.objectName + "Text"
        anchors.centerIn: parent
        color: root.textColor
        font.pixelSize: root.fontSize
        font.bold: true
        Accessible.ignored: true  // the pill carries it as its name
    }
}
