import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The server choice for a product with several servers. A tap on an entry closes the sheet and
// asks `chosen` with the entry's server key; a dismissal asks nothing.
BottomSheet {
    id: root

    property var entries: []

    signal chosen(string serverKey)

    function show(servers) {
        entries = DashboardPresenter.serverPickerEntries(servers)
        open()
    }

    objectName: "serverPickerPopup"
    height: Math.min(column.implicitHeight + 32, (parent ? parent.height : 600) * 0.8)

    contentItem: Flickable {
        objectName: "serverPicker"
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 20
            y: 16
            width: parent.width - 40
            spacing: 4

            Label {
                objectName: "serverPickerTitle"
                Layout.bottomMargin: 8
                text: "Select Server"
                color: "white"
                font.pixelSize: 18
                font.bold: true
            }

            Repeater {
                model: root.entries
                ItemDelegate {
                    required property var modelData
                    objectName: "serverEntry_" + modelData.serverKey
                    Layout.fillWidth: true
                    leftPadding: 4
                    onClicked: {
                        root.close()
                        root.chosen(modelData.serverKey)
                    }
                    contentItem: RowLayout {
                        spacing: 14
                        IconImage {
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            sourceSize: Qt.size(24, 24)
                            source: "qrc:/qt/qml/Norvane/assets/icon_server.svg"
                            color: modelData.iconColor
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "serverEntryName_" + modelData.serverKey
                                text: modelData.name
                                color: "white"
                                font.pixelSize: 15
                            }
                            Label {
                                objectName: "serverEntryTier_" + modelData.serverKey
                                text: modelData.subtitle
                                color: modelData.subtitleColor
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
        }
    }
}
