import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// Stands where the account's cards would be when they could not be loaded: what went wrong and
// a Retry. Inner items are named after its objectName ("…Title", "…Text", "…Retry").
DashboardCard {
    id: root

    property string title: qsTr("Could not load your subscriptions")
    property string message
    property bool busy: false  // a retry is under way

    signal retryPressed()

    padding: Theme.cardPaddingLarge
    border.color: Theme.faded(Theme.danger, Theme.edgeAlpha)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: qsTr("%1. %2").arg(title).arg(message)

    Label {
        objectName: root.objectName + "Title"
        Layout.fillWidth: true
        text: root.title
        color: Theme.onSurface
        font.pixelSize: Theme.fontTitle
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    Label {
        objectName: root.objectName + "Text"
        Layout.fillWidth: true
        text: root.message
        color: Theme.muted
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    AccentButton {
        objectName: root.objectName + "Retry"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceM
        text: qsTr("Retry")
        busy: root.busy
        enabled: !root.busy
        fill: Theme.action
        onClicked: root.retryPressed()
    }
}
