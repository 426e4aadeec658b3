import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// One subscription product, drawn from its row of the products model: title and status badge,
// server line, server chips, expiry, days left, the connect button and the renewal button.
// Inner items carry the product's id in their objectNames ("productTitle_12", ...).
DashboardCard {
    id: root

    required property var productId
    required property string title
    required property string badgeText
    required property color badgeColor
    required property string serverLine
    required property var chips
    required property bool expiryVisible
    required property string expiryText
    required property bool daysVisible
    required property string daysText
    required property color daysColor
    required property bool connectVisible
    required property string connectLabel
    required property bool connectStops
    required property color connectColor
    required property bool connectEnabled
    required property bool renewalVisible
    required property color borderColor
    readonly property string idText: String(productId)

    signal connectPressed()
    signal renewPressed()

    objectName: "productCard_" + idText
    border.color: borderColor
    Accessible.role: Accessible.Grouping
    Accessible.name: title + ", " + badgeText

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "productTitle_" + root.idText
            Layout.fillWidth: true
            text: root.title
            color: Theme.white
            font.pixelSize: Theme.fontCardTitle
            font.bold: true
            elide: Text.ElideRight
        }
        Pill {
            objectName: "productBadge_" + root.idText
            text: root.badgeText
            tint: root.badgeColor
        }
    }
    Label {
        objectName: "productServer_" + root.idText
        Layout.fillWidth: true
        text: root.serverLine
        color: Theme.muted
        font.pixelSize: Theme.fontBody
        elide: Text.ElideRight
    }
    Flow {
        objectName: "productChips_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXxs
        visible: root.chips.length > 0
        spacing: Theme.spaceS

        Repeater {
            model: root.chips
            Pill {
                required property var modelData
                required property int index
                objectName: "productChip_" + root.idText + "_" + index
                text: modelData.text
                tint: modelData.borderColor
                textColor: modelData.textColor
                fill: modelData.fillColor
                fontSize: Theme.fontTiny
            }
        }
    }
    Label {
        objectName: "productExpiry_" + root.idText
        visible: root.expiryVisible
        text: root.expiryText
        color: Theme.muted
        font.pixelSize: Theme.fontBody
    }
    Label {
        objectName: "productDays_" + root.idText
        visible: root.daysVisible
        text: root.daysText
        color: root.daysColor
        font.pixelSize: Theme.fontBody
    }
    AccentButton {
        objectName: "connectButton_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceS
        visible: root.connectVisible
        text: root.connectLabel
        enabled: root.connectEnabled
        fill: root.connectColor
        Accessible.name: root.connectLabel + " " + root.title
        iconSource: root.connectStops ? "qrc:/qt/qml/Norvane/assets/icon_stop.svg"
                                      : "qrc:/qt/qml/Norvane/assets/icon_play.svg"
        onClicked: root.connectPressed()
    }
    AccentButton {
        objectName: "renewButton_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceS
        visible: root.renewalVisible
        text: "Request Renewal"
        outlined: true
        fill: Theme.blue
        Accessible.name: "Request Renewal of " + root.title
        onClicked: root.renewPressed()
    }
}
