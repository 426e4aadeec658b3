import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// Shown while the account has no products: an invitation to start the free trial.
DashboardCard {
    id: root

    required property DashboardScreen dashboard
    readonly property var trial: DashboardPresenter.trialButton(dashboard.isSubscribing)

    objectName: "emptyAccountCard"
    padding: 22

    IconImage {
        objectName: "emptyAccountIcon"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 52
        Layout.preferredHeight: 52
        sourceSize: Qt.size(52, 52)
        source: "qrc:/qt/qml/Norvane/assets/icon_key_off.svg"
        color: Theme.faint
    }
    Label {
        objectName: "emptyAccountTitle"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        text: "No active subscription"
        color: "white"
        font.pixelSize: 18
        font.bold: true
    }
    Label {
        objectName: "emptyAccountText"
        Layout.fillWidth: true
        text: "Start a 3-day free trial to get instant access to Canada and UK VPN servers."
        color: Theme.muted
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    AccentButton {
        objectName: "trialButton"
        Layout.fillWidth: true
        Layout.topMargin: 8
        text: root.trial.label
        busy: root.trial.busy
        enabled: root.trial.enabled
        fill: Theme.blue
        onClicked: root.dashboard._showPlansSheet()
    }
    Label {
        objectName: "emptyAccountNote"
        Layout.alignment: Qt.AlignHCenter
        text: "Card required · Cancel anytime"
        color: Theme.muted
        font.pixelSize: 12
    }
}
