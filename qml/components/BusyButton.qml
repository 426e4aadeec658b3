import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// A full-width action button that shows a small progress indicator in place of its bold label
// while `busy`. Its inner items are named after its objectName ("…Label", "…Progress").
Button {
    id: root

    property bool busy: false

    highlighted: true
    font.bold: true
    implicitHeight: 52

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: 24

        Label {
            id: label
            objectName: root.objectName + "Label"
            anchors.centerIn: parent
            visible: !root.busy
            text: root.text
            font: root.font
            color: Theme.onPrimary
        }

        BusyIndicator {
            objectName: root.objectName + "Progress"
            anchors.centerIn: parent
            implicitWidth: 24
            implicitHeight: 24
            visible: root.busy
            running: root.busy
            Material.accent: Theme.onSurface
        }
    }
}
