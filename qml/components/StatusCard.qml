import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The protection status: shield, heading, connected server, tunnel status, public address and
// the Disconnect button, as the presenter decides them from the dashboard's fields.
DashboardCard {
    id: root

    required property DashboardScreen dashboard
    readonly property var view: DashboardPresenter.statusCard(
        dashboard.isConnected, dashboard.isToggling, dashboard.vpnStatus,
        dashboard.connectedServerKey, dashboard.servers, dashboard.publicIp)

    objectName: "statusCard"
    border.color: view.borderColor
    padding: 22
    spacing: 6

    IconImage {
        objectName: "statusShield"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 72
        Layout.preferredHeight: 72
        sourceSize: Qt.size(72, 72)
        source: root.view.shieldFilled ? "qrc:/qt/qml/Norvane/assets/icon_shield_filled.svg"
                                       : "qrc:/qt/qml/Norvane/assets/icon_shield_outline.svg"
        color: root.view.shieldColor
    }
    Label {
        objectName: "statusHeading"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
        text: root.view.heading
        color: root.view.headingColor
        font.pixelSize: 22
        font.bold: true
    }
    Label {
        objectName: "statusServer"
        Layout.alignment: Qt.AlignHCenter
        visible: root.view.serverVisible
        text: root.view.serverName
        color: Theme.muted
        font.pixelSize: 13
    }
    Label {
        objectName: "statusText"
        Layout.alignment: Qt.AlignHCenter
        text: root.view.statusText
        color: Theme.muted
        font.pixelSize: 12
    }
    Label {
        objectName: "statusIp"
        Layout.alignment: Qt.AlignHCenter
        visible: root.view.ipVisible
        text: root.view.ipText
        color: Theme.blue
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    AccentButton {
        objectName: "statusDisconnectButton"
        Layout.fillWidth: true
        Layout.topMargin: 10
        visible: root.view.disconnectVisible
        text: root.view.disconnectLabel
        enabled: root.view.disconnectEnabled
        fill: Theme.red
        iconSource: "qrc:/qt/qml/Norvane/assets/icon_stop.svg"
        onClicked: root.dashboard._disconnect()
    }
}
