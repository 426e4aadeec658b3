import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The protection status: shield, heading, connected server, tunnel status, public address, the
// kill switch's notice and the Disconnect button, as the dashboard decides them.
DashboardCard {
    id: root

    required property var card  // a statusCardView

    signal disconnectPressed()

    objectName: "statusCard"
    border.color: card.borderColor
    padding: Theme.cardPaddingLarge
    spacing: Theme.spaceS
    Accessible.role: Accessible.Grouping
    Accessible.name: card.accessibleName

    IconImage {
        objectName: "statusShield"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Theme.iconShield
        Layout.preferredHeight: Theme.iconShield
        sourceSize: Qt.size(Theme.iconShield, Theme.iconShield)
        source: root.card.shieldFilled ? "qrc:/qt/qml/Norvane/assets/icon_shield_filled.svg"
                                       : "qrc:/qt/qml/Norvane/assets/icon_shield_outline.svg"
        color: root.card.shieldColor
        Accessible.ignored: true
    }
    HeadingText {
        objectName: "statusHeading"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spaceS
        text: root.card.heading
        color: root.card.headingColor
        font.pixelSize: Theme.fontHeading
    }
    Label {
        objectName: "statusServer"
        Layout.alignment: Qt.AlignHCenter
        visible: root.card.serverVisible
        text: root.card.serverName
        color: Theme.muted
        font.pixelSize: Theme.fontBody
    }
    Text {  // a Label would name itself after its text again at every change
        objectName: "statusText"
        Layout.alignment: Qt.AlignHCenter
        text: root.card.statusText
        color: Theme.muted
        font.pixelSize: Theme.fontSmall
        Accessible.name: root.card.statusWords
    }
    Label {
        objectName: "statusIp"
        Layout.alignment: Qt.AlignHCenter
        visible: root.card.ipVisible
        text: root.card.ipText
        color: Theme.action
        font.pixelSize: Theme.fontEmphasis
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "statusKillSwitch"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXs
        visible: root.card.killSwitchVisible
        text: root.card.killSwitchText
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        color: Theme.danger
        font.pixelSize: Theme.fontBody
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    AccentButton {
        objectName: "statusDisconnectButton"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceM
        visible: root.card.disconnectVisible
        text: root.card.disconnectLabel
        enabled: root.card.disconnectEnabled
        fill: Theme.danger
        iconSource: "qrc:/qt/qml/Norvane/assets/icon_stop.svg"
        onClicked: root.disconnectPressed()
    }
}
