import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import Norvane

// A full-width button in one accent colour: filled with a white label, or `outlined` with the
// label and edge in the colour. While `busy` it shows a small white spinner in place of its
// label. Enter, Return and Space press it when it has the focus, and so does the Press action of
// assistive technology; a ring shows the keyboard focus. Inner items are named after its
// objectName ("…Label", "…Progress").
Button {
    id: root

    property color fill: Theme.action
    property bool outlined: false
    property bool busy: false
    property url iconSource

    font.bold: true
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.onPressAction: if (root.enabled) root.clicked()

    background: Rectangle {
        implicitHeight: Theme.buttonHeight
        radius: Theme.radiusButton
        color: root.outlined ? "transparent"
                             : root.enabled ? root.fill : Theme.disabledFill
        border.width: root.outlined ? Theme.borderWidth : 0
        border.color: root.fill
        opacity: root.down ? Theme.pressedOpacity : 1

        FocusRing { shown: root.visualFocus }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Theme.iconLarge

        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.spaceM
            visible: !root.busy

            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconSource.toString() !== ""
                width: Theme.iconMedium
                height: Theme.iconMedium
                sourceSize: Qt.size(Theme.iconMedium, Theme.iconMedium)
                source: root.iconSource
                color: label.color
                Accessible.ignored: true
            }
            Label {
                id: label
                objectName: root.objectName + "Label"
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: root.font
                color: root.outlined ? root.fill
                                     : root.enabled ? Theme.onAction : Theme.disabledText
                Accessible.ignored: true
            }
        }

        Item {
            objectName: root.objectName + "Progress"
            anchors.centerIn: parent
            width: Theme.spinnerSmall
            height: Theme.spinnerSmall
            visible: root.busy
            Accessible.ignored: true

            // The spinner is made while busy only: most buttons never are (a list of product
            // cards holds one each), and it is the costliest part of a button to create.
            Loader {
                anchors.fill: parent
                active: root.busy
                sourceComponent: BusyIndicator {
                    padding: Theme.spaceXxs
                    running: true
                    Material.accent: Theme.onAction
                    Accessible.ignored: true
                }
            }
        }
    }
}
