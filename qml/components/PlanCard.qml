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
    border.color: Theme.faded(accentColor, Theme.edgeAlpha)
    Accessible.role: Accessible.Grouping
    //: A plan card to assistive technology: the plan's name and its price.
    Accessible.name: qsTr("%1, %2 per month").arg(label).arg(priceText)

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
            text: qsTr("/mo")
            color: Theme.muted
            font.pixelSize: Theme.fontSmall
        }
    }
    Label {
        objectName: "planLabel_" + root.planKey
        Layout.fillWidth: true
        text: root.label
        color: Theme.onSurface
        font.pixelSize: Theme.fontLabel
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "planTrial_" + root.planKey
        visible: root.trialVisible
        text: qsTr("✓ 3-day free trial included")
        color: Theme.success
        font.pixelSize: Theme.fontBody
    }
    AccentButton {
        objectName: "planButton_" + root.planKey
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXs
        text: root.buttonText
        enabled: root.buttonEnabled
        fill: root.accentColor
        Accessible.name: qsTr("%1: %2").arg(root.buttonText).arg(root.label)
        onClicked: root.chosen()
    }
}
