import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import Norvane

// A full-width button in one accent colour: filled with a white label, or `outlined` with the
// label and edge in the colour. While `busy` it shows a small white spinner in place of its
// label. Inner items are named after its objectName ("…Label", "…Progress").
Button {
    id: root

    property color fill: Theme.blue
    property bool outlined: false
    property bool busy: false
    property url iconSource

    font.bold: true
    hoverEnabled: true

    background: Rectangle {
        implicitHeight: 44
        radius: 8
        color: root.outlined ? "transparent"
                             : root.enabled ? root.fill : Qt.rgba(1, 1, 1, 0.12)
        border.width: root.outlined ? 1 : 0
        border.color: root.fill
        opacity: root.down ? 0.8 : 1
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: 24

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            visible: !root.busy

            IconImage {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconSource.toString() !== ""
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: root.iconSource
                color: label.color
            }
            Label {
                id: label
                objectName: root.objectName + "Label"
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: root.font
                color: root.outlined ? root.fill
                                     : root.enabled ? "white" : Qt.rgba(1, 1, 1, 0.5)
            }
        }

        BusyIndicator {
            objectName: root.objectName + "Progress"
            anchors.centerIn: parent
            implicitWidth: 28
            implicitHeight: 28
            padding: 2
            visible: root.busy
            running: root.busy
            Material.accent: "white"
        }
    }
}
