import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// One subscription product: title and status badge, server line, server chips, expiry, days
// left, the connect button and the renewal button. Inner items carry the product's id in their
// objectNames ("productTitle_12", "connectButton_12", ...).
DashboardCard {
    id: root

    required property DashboardScreen dashboard
    required property var product
    readonly property string idText: String(product.id)
    readonly property var view: DashboardPresenter.productCard(
        product, dashboard.isToggling, dashboard.isConnected, dashboard.connectedProductId,
        dashboard.connectedServerKey)

    objectName: "productCard_" + idText
    border.color: view.borderColor

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "productTitle_" + root.idText
            Layout.fillWidth: true
            text: root.view.title
            color: "white"
            font.pixelSize: 17
            font.bold: true
            elide: Text.ElideRight
        }
        Pill {
            objectName: "productBadge_" + root.idText
            text: root.view.badgeText
            tint: root.view.badgeColor
        }
    }
    Label {
        objectName: "productServer_" + root.idText
        Layout.fillWidth: true
        text: root.view.serverLine
        color: Theme.muted
        font.pixelSize: 13
        elide: Text.ElideRight
    }
    Flow {
        objectName: "productChips_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: 2
        visible: root.view.chips.length > 0
        spacing: 6

        Repeater {
            model: root.view.chips
            Pill {
                required property var modelData
                required property int index
                objectName: "productChip_" + root.idText + "_" + index
                text: modelData.text
                tint: modelData.borderColor
                textColor: modelData.textColor
                fill: modelData.fillColor
                fontSize: 11
            }
        }
    }
    Label {
        objectName: "productExpiry_" + root.idText
        visible: root.view.expiryVisible
        text: root.view.expiryText
        color: Theme.muted
        font.pixelSize: 13
    }
    Label {
        objectName: "productDays_" + root.idText
        visible: root.view.daysVisible
        text: root.view.daysText
        color: root.view.daysColor
        font.pixelSize: 13
    }
    AccentButton {
        objectName: "connectButton_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: root.view.connectVisible
        text: root.view.connectLabel
        enabled: root.view.connectEnabled
        fill: root.view.connectColor
        iconSource: root.view.connectStops ? "qrc:/qt/qml/Norvane/assets/icon_stop.svg"
                                           : "qrc:/qt/qml/Norvane/assets/icon_play.svg"
        onClicked: {
            switch (root.view.connectAction) {
            case "disconnect": root.dashboard._disconnect(); break
            case "connect": root.dashboard._toggleVpn(root.product); break
            default: root.dashboard._showServerPicker(root.product)
            }
        }
    }
    AccentButton {
        objectName: "renewButton_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: 6
        visible: root.view.renewalVisible
        text: "Request Renewal"
        outlined: true
        fill: Theme.blue
        onClicked: root.dashboard._renewRequest(root.product.id)
    }
}
