import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// One plan on the plans sheet, drawn from its row of the plans model. Inner items carry the
// plan key in their objectNames ("planPrice_basic", "planButton_basic", ...).
DashboardCard {
    id: root

    required property string planKey
    required property string badgeText
    required property color accentColor
    required property string priceText
    required property string label
    required property bool trialVisible
    required property string buttonText
    property bool buttonEnabled: true

    signal chosen()

    objectName: "planCard_" + planKey
    border.color: Qt.rgba(accentColor.r, accentColor.g, accentColor.b, Theme.edgeAlpha)
    Accessible.role: Accessible.Grouping
    Accessible.name: label + ", " + priceText + " per month"

    RowLayout {
        Layout.fillWidth: true
        Pill {
            objectName: "planBadge_" + root.planKey
            text: root.badgeText
            tint: root.accentColor
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "planPrice_" + root.planKey
            text: root.priceText
            color: root.accentColor
            font.pixelSize: Theme.fontPrice
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignBaseline
            text: "/mo"
            color: Theme.muted
            font.pixelSize: Theme.fontSmall
        }
    }
    Label {
        objectName: "planLabel_" + root.planKey
        Layout.fillWidth: true
        text: root.label
        color: Theme.white
        font.pixelSize: Theme.fontLabel
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "planTrial_" + root.planKey
        visible: root.trialVisible
        text: "✓ 3-day free trial included"
        color: Theme.green
        font.pixelSize: Theme.fontBody
    }
    AccentButton {
        objectName: "planButton_" + root.planKey
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXs
        text: root.buttonText
        enabled: root.buttonEnabled
        fill: root.accentColor
        Accessible.name: root.buttonText + ": " + root.label
        onClicked: root.chosen()
    }
}
