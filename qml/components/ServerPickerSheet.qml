import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The server choice for a product with several servers. A tap (or Enter) on an entry closes the
// sheet and asks `chosen` with the entry's server key; a dismissal asks nothing. The title, the
// icons and the names share one left edge.
BottomSheet {
    id: root

    required property var entries  // a server picker model

    signal chosen(string serverKey)

    objectName: "serverPickerPopup"
    height: Math.min(column.implicitHeight + 2 * Theme.spaceXxl,
                     (parent ? parent.height : 600) * 0.8)

    contentItem: Flickable {
        objectName: "serverPicker"
        contentHeight: column.implicitHeight + 2 * Theme.spaceXxl
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Select Server")
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: Theme.spaceXl + Theme.spaceS
            y: Theme.spaceXxl
            width: parent.width - 2 * x
            spacing: Theme.spaceXs

            HeadingText {
                objectName: "serverPickerTitle"
                bottomPadding: Theme.spaceM
                text: qsTr("Select Server")
                color: Theme.onSurface
                font.pixelSize: Theme.fontTitle
            }

            Repeater {
                model: root.entries
                ItemDelegate {
                    id: entry
                    required property string serverKey
                    required property string name
                    required property string subtitle
                    required property color iconColor
                    required property color subtitleColor
                    objectName: "serverEntry_" + serverKey
                    width: column.width
                    leftPadding: 0
                    rightPadding: 0
                    focusPolicy: Qt.StrongFocus
                    //: A server in the picker to assistive technology: its name and its tier.
                    Accessible.name: qsTr("%1, %2").arg(name).arg(subtitle)
                    Accessible.onPressAction: clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: {
                        root.close()
                        root.chosen(serverKey)
                    }
                    FocusRing {
                        shown: entry.visualFocus
                        cornerRadius: Theme.radiusButton
                    }
                    contentItem: RowLayout {
                        spacing: Theme.spaceXl
                        IconImage {
                            Layout.preferredWidth: Theme.iconLarge
                            Layout.preferredHeight: Theme.iconLarge
                            Layout.alignment: Qt.AlignVCenter
                            sourceSize: Qt.size(Theme.iconLarge, Theme.iconLarge)
                            source: "qrc:/qt/qml/Norvane/assets/icon_server.svg"
                            color: entry.iconColor
                            Accessible.ignored: true
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.spaceXxs
                            Label {
                                objectName: "serverEntryName_" + entry.serverKey
                                Layout.fillWidth: true
                                text: entry.name
                                color: Theme.onSurface
                                font.pixelSize: Theme.fontItem
                                elide: Text.ElideRight
                            }
                            Label {
                                objectName: "serverEntryTier_" + entry.serverKey
                                Layout.fillWidth: true
                                text: entry.subtitle
                                color: entry.subtitleColor
                                font.pixelSize: Theme.fontSmall
                            }
                        }
                    }
                }
            }
        }
    }
}
