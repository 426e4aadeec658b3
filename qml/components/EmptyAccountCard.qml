import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// Shown while the account has no products: an invitation to start the free trial.
DashboardCard {
    id: root

    property bool busy: false  // a checkout start is under way

    signal trialPressed()

    objectName: "emptyAccountCard"
    padding: Theme.cardPaddingLarge
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("No active subscription")

    IconImage {
        objectName: "emptyAccountIcon"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Theme.iconHero
        Layout.preferredHeight: Theme.iconHero
        sourceSize: Qt.size(Theme.iconHero, Theme.iconHero)
        source: "qrc:/qt/qml/Norvane/assets/icon_key_off.svg"
        color: Theme.faint
        Accessible.ignored: true
    }
    HeadingText {
        objectName: "emptyAccountTitle"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spaceXs
        text: qsTr("No active subscription")
        color: Theme.onSurface
        font.pixelSize: Theme.fontTitle
    }
    Label {
        objectName: "emptyAccountText"
        Layout.fillWidth: true
        text: qsTr("Start a 3-day free trial to get instant access to Canada and UK VPN servers.")
        color: Theme.muted
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    AccentButton {
        objectName: "trialButton"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceM
        text: qsTr("🚀 Start Free 3-Day Trial")
        Accessible.name: qsTr("Start Free 3-Day Trial")
        busy: root.busy
        enabled: !root.busy
        fill: Theme.action
        onClicked: root.trialPressed()
    }
    Label {
        objectName: "emptyAccountNote"
        Layout.alignment: Qt.AlignHCenter
        text: qsTr("Card required · Cancel anytime")
        color: Theme.muted
        font.pixelSize: Theme.fontSmall
    }
}
