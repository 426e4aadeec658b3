import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// One subscription product, drawn from its row of the products model: title and status badge,
// server line, server chips, expiry, days left, the connect button and the renewal button.
// Inner items carry the product's id in their objectNames ("productTitle_12", ...). Assistive
// technology finds the card by its texts (`accessibleName`), and each button by its label and
// the card's texts, so two cards of the same kind read apart.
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
    required property string accessibleName
    readonly property string idText: String(productId)
    // Moves the keyboard focus to the next card's first action (true) or the previous card's
    // last one (false); answers whether there was one. Set by the list, which alone can create a
    // card that is out of view. Tab leaves the card through it, so the order follows the list's
    // and not the order in which the list happened to create its cards.
    property var moveFocus: null
    // The card's actions that Tab stops at, top to bottom.
    readonly property var stops: [connectButton, renewal.item].filter(b => b && b.visible
                                                                         && b.enabled)

    signal connectPressed()
    signal renewPressed()

    // Gives the focus to the first (or last) action, as Tab (or Shift+Tab) would.
    function focusStop(last) {
        if (stops.length === 0) return false
        stops[last ? stops.length - 1 : 0].forceActiveFocus(last ? Qt.BacktabFocusReason
                                                                  : Qt.TabFocusReason)
        return true
    }
    function leave(button, forward) {
        const edge = forward ? stops[stops.length - 1] : stops[0]
        return button === edge && moveFocus !== null && moveFocus(forward)
    }

    objectName: "productCard_" + idText
    border.color: borderColor
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    RowLayout {
        Layout.fillWidth: true
        HeadingText {
            objectName: "productTitle_" + root.idText
            Layout.fillWidth: true
            text: root.title
            color: Theme.onSurface
            font.pixelSize: Theme.fontCardTitle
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
        id: connectButton
        objectName: "connectButton_" + root.idText
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceS
        visible: root.connectVisible
        text: root.connectLabel
        enabled: root.connectEnabled
        fill: root.connectColor
        //: A product card's button to assistive technology: its label, then the card's texts.
        Accessible.name: qsTr("%1: %2").arg(root.connectLabel).arg(root.accessibleName)
        iconSource: root.connectStops ? "qrc:/qt/qml/Norvane/assets/icon_stop.svg"
                                      : "qrc:/qt/qml/Norvane/assets/icon_play.svg"
        onClicked: root.connectPressed()
        Keys.onTabPressed: (event) => event.accepted = root.leave(connectButton, true)
        Keys.onBacktabPressed: (event) => event.accepted = root.leave(connectButton, false)
    }
    // Made only for a card that offers a renewal: most do not, and a button is the costliest
    // part of a card to create.
    Loader {
        id: renewal
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceS
        active: root.renewalVisible
        visible: active
        sourceComponent: AccentButton {
            id: renewButton
            objectName: "renewButton_" + root.idText
            text: qsTr("Request Renewal")
            outlined: true
            fill: Theme.action
            Accessible.name: qsTr("%1: %2").arg(text).arg(root.accessibleName)
            onClicked: root.renewPressed()
            Keys.onTabPressed: (event) => event.accepted = root.leave(renewButton, true)
            Keys.onBacktabPressed: (event) => event.accepted = root.leave(renewButton, false)
        }
    }
}
