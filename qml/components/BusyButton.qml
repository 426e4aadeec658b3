import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// A full-width action button that shows a small progress indicator in place of its bold label
// while `busy`. Its inner items are named after its objectName ("…Label", "…Progress").
Button {
    id: root

    property bool busy: false

    font.bold: true

    // Drawn here rather than by the style, whose elevation shadow needs a GPU to show at all.
    background: Rectangle {
        implicitHeight: 48
        radius: 6
        color: root.enabled ? Theme.primary : Theme.disabledFill
        opacity: root.down ? 0.8 : 1
    }

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: Theme.iconLarge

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
            implicitWidth: Theme.spinnerSmall
            implicitHeight: Theme.spinnerSmall
            padding: Theme.spaceXxs
            visible: root.busy
            running: root.busy
            Material.accent: Theme.onSurface
        }
    }
}
