import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The dashboard: a bar with the sign-out button over the status card and the subscriptions.
// Everything it shows comes from its DashboardScreen state through the DashboardPresenter.
Page {
    id: page
    objectName: "dashboardScreen"
    background: Rectangle { color: Theme.screenBackground }
    Component.onCompleted: Navigation.setCurrentScreen("dashboard")

    readonly property DashboardScreen screenState: dashboardState

    DashboardScreen { id: dashboardState }

    Connections {
        target: dashboardState
        function onServerPickerRequested(product, servers) {
            picker.product = product
            picker.show(servers)
        }
        function onPlansSheetRequested() { plansSheet.open() }
    }

    header: Rectangle {
        objectName: "dashboardBar"
        implicitHeight: 56
        color: Theme.screenBackground

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 4
            spacing: 8

            Image {
                objectName: "dashboardBarIcon"
                Layout.preferredWidth: 26
                Layout.preferredHeight: 26
                sourceSize: Qt.size(26, 26)
                source: "qrc:/qt/qml/Norvane/assets/icon_vpn_lock_blue.svg"
            }
            Label {
                objectName: "dashboardTitle"
                Layout.fillWidth: true
                text: "Norvane VPN"
                color: "white"
                font.pixelSize: 19
                font.bold: true
            }
            ToolButton {
                objectName: "logoutButton"
                icon.source: "qrc:/qt/qml/Norvane/assets/icon_logout.svg"
                icon.color: Qt.rgba(1, 1, 1, 0.7)
                onClicked: dashboardState._logout()
            }
        }
    }

    BusyIndicator {
        objectName: "dashboardLoading"
        anchors.centerIn: parent
        visible: dashboardState.isLoading
        running: dashboardState.isLoading
        Material.accent: Theme.blue
    }

    Flickable {
        id: list
        objectName: "dashboardList"
        anchors.fill: parent
        visible: !dashboardState.isLoading
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // Pull-to-refresh: a release while pulled well past the top reloads the lists.
        readonly property real pullDistance: 72
        onDragEnded: if (contentY < -pullDistance && !dashboardState.isRefreshing) dashboardState._refresh()

        ColumnLayout {
            id: column
            width: Math.min(list.width - 32, 560)
            x: (list.width - width) / 2
            y: 16
            spacing: 14

            StatusCard {
                Layout.fillWidth: true
                dashboard: dashboardState
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                Label {
                    objectName: "subscriptionsCaption"
                    Layout.fillWidth: true
                    text: "My Subscriptions"
                    color: Theme.muted
                    font.pixelSize: 12
                    font.letterSpacing: 1.5
                }
                Button {
                    objectName: "addPlanButton"
                    visible: dashboardState.products.length === 0
                    flat: true
                    text: "Add Plan"
                    icon.source: "qrc:/qt/qml/Norvane/assets/icon_plus.svg"
                    icon.color: Theme.blue
                    icon.width: 16
                    icon.height: 16
                    font.pixelSize: 13
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.blue
                    topInset: 4
                    bottomInset: 4
                    background: Rectangle {
                        radius: 8
                        color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.12)
                    }
                    onClicked: dashboardState._showPlansSheet()
                }
            }

            EmptyAccountCard {
                Layout.fillWidth: true
                visible: dashboardState.products.length === 0
                dashboard: dashboardState
            }
            FlagshipCard {
                Layout.fillWidth: true
                visible: dashboardState.products.length === 0
                dashboard: dashboardState
            }

            Repeater {
                model: dashboardState.products
                ProductCard {
                    required property var modelData
                    Layout.fillWidth: true
                    dashboard: dashboardState
                    product: modelData
                }
            }
        }
    }

    BusyIndicator {
        objectName: "refreshIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        visible: dashboardState.isRefreshing || list.contentY < -list.pullDistance
        running: visible
        Material.accent: Theme.blue
    }

    SnackBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        dashboard: dashboardState
    }

    ServerPickerSheet {
        id: picker
        property var product: ({})
        onChosen: (serverKey) => dashboardState._toggleVpn(picker.product, serverKey)
    }

    PlansSheet {
        id: plansSheet
        dashboard: dashboardState
    }
}
