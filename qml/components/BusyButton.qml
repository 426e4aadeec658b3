import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// A full-width action button that shows a small progress indicator in place of its bold label
// while `busy`. Its inner items are named after its objectName ("…Label", "…Progress"). Its
// label is its accessible name, and the Press action of assistive technology presses it.
Button {
    id: root

    property bool busy: false

    font.bold: true
    Accessible.name: text
    Accessible.onPressAction: if (root.enabled) root.clicked()

    // Drawn here rather than by the style, whose elevation shadow needs a GPU to show at all.
    background: Rectangle {
        implicitHeight: Theme.formButtonHeight
        radius: Theme.radiusButton
        color: root.enabled ? Theme.primary : Theme.disabledFill
        opacity: root.down ? Theme.pressedOpacity : 1

        FocusRing { shown: root.visualFocus }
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
            Accessible.ignored: true
        }

        // Made only while busy: a form's first frame does without it.
        Loader {
            anchors.centerIn: parent
            active: root.busy
            sourceComponent: BusyIndicator {
                objectName: root.objectName + "Progress"
                implicitWidth: Theme.spinnerSmall
                implicitHeight: Theme.spinnerSmall
                padding: Theme.spaceXxs
                running: true
                Material.accent: Theme.onSurface
                Accessible.ignored: true
            }
        }
    }
}
