import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Norvane

// The dashboard: a bar with the sign-out button over the status card and the subscriptions.
// Everything it shows comes from its DashboardScreen state; the product cards are the delegates
// of a ListView, so only the visible ones exist. A control that takes the keyboard focus inside
// the list is scrolled into view.
Page {
    id: page
    objectName: "dashboardScreen"
    background: Rectangle { color: Theme.screenBackground }
    Accessible.name: qsTr("Dashboard")

    // Where this screen's state comes from; the state is made for this view and owned by it.
    required property ScreenFactory screens
    readonly property DashboardScreen dashboardState: screens.dashboard(page)
    readonly property DashboardScreen screenState: dashboardState
    readonly property real cardWidth: Math.min(width - 2 * Theme.spaceXxl, Theme.contentMaxWidth)

    // Keyboard focus moving through the list brings the focused control into view; a mouse
    // press leaves the list where it is (`visualFocus` is set for Tab and arrow keys only).
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: Qt.callLater(list.revealFocused)

    Connections {
        target: dashboardState
        function onServerPickerRequested(productId) {
            picker.active = true
            picker.item.productId = productId
            picker.item.open()
        }
        function onPlansSheetRequested() {
            plansSheet.active = true
            plansSheet.item.open()
        }
    }

    header: Rectangle {
        objectName: "dashboardBar"
        implicitHeight: Theme.barHeight
        color: Theme.screenBackground

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Theme.spaceXxl
            anchors.rightMargin: Theme.spaceXs
            spacing: Theme.spaceM

            Image {
                objectName: "dashboardBarIcon"
                Layout.preferredWidth: Theme.iconBar
                Layout.preferredHeight: Theme.iconBar
                sourceSize: Qt.size(Theme.iconBar, Theme.iconBar)
                source: "qrc:/qt/qml/Norvane/assets/icon_vpn_lock_blue.svg"
                Accessible.ignored: true
            }
            HeadingText {
                objectName: "dashboardTitle"
                Layout.fillWidth: true
                text: qsTr("Norvane VPN")
                color: Theme.onSurface
                font.pixelSize: Theme.fontBarTitle
            }
            ToolButton {
                objectName: "logoutButton"
                icon.source: "qrc:/qt/qml/Norvane/assets/icon_logout.svg"
                icon.color: Theme.barIcon
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.name: qsTr("Sign out")
                Accessible.onPressAction: dashboardState._logout()
                ToolTip.text: qsTr("Sign out")
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: 500
                onClicked: dashboardState._logout()

                FocusRing {
                    shown: parent.visualFocus
                    cornerRadius: height / 2
                }
            }
        }
    }

    BusyIndicator {
        objectName: "dashboardLoading"
        anchors.centerIn: parent
        visible: dashboardState.isLoading
        running: dashboardState.isLoading
        Material.accent: Theme.action
        Accessible.name: qsTr("Loading")
    }

    ListView {
        id: list
        objectName: "dashboardList"
        anchors.fill: parent
        visible: !dashboardState.isLoading
        model: dashboardState.products
        spacing: Theme.spaceXl
        clip: true
        reuseItems: true
        keyNavigationEnabled: false
        ScrollBar.vertical: ScrollBar { Accessible.ignored: true }

        // Scrolls just far enough to show the focused control whole, when it is one of the
        // list's and has the focus from the keyboard.
        function revealFocused() {
            const item = page.focusedItem
            if (!item || !item.visualFocus || !list.visible) return
            let inside = false
            for (let up = item.parent; up; up = up.parent) {
                if (up === list.contentItem) { inside = true; break }
            }
            if (!inside) return
            const ring = Theme.focusRingGap + Theme.focusRingWidth
            const box = item.mapToItem(list.contentItem, 0, 0, item.width, item.height)
            const top = box.y - ring
            const bottom = box.y + box.height + ring
            let target = list.contentY
            if (top < list.contentY) target = top
            else if (bottom > list.contentY + list.height) target = bottom - list.height
            const lowest = list.originY
            const highest = Math.max(lowest, list.originY + list.contentHeight - list.height)
            list.contentY = Math.min(Math.max(target, lowest), highest)
        }

        // Gives the keyboard focus to the first card with an action from `from` on (`last`:
        // backwards, to its last action), creating it first if it is out of view.
        function focusCard(from, last) {
            for (let i = from; i >= 0 && i < list.count; i += last ? -1 : 1) {
                list.positionViewAtIndex(i, ListView.Contain)
                const card = list.itemAtIndex(i)
                if (card && card.focusStop(last)) return true
            }
            return false
        }

        // Pull-to-refresh: a release while pulled well past the top reloads the lists.
        onDragEnded: if (contentY - originY < -Theme.pullToRefresh) dashboardState._refresh()

        header: Column {
            width: list.width
            spacing: Theme.spaceXl
            bottomPadding: Theme.spaceXl

            // The refresh indicator stands above the status card while a reload runs.
            Item {
                width: parent.width
                height: dashboardState.isRefreshing ? Theme.spaceXxl + Theme.spinnerSmall
                                                    : Theme.spaceXxl - Theme.spaceXl
                Loader {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    active: dashboardState.isRefreshing
                    sourceComponent: BusyIndicator {
                        objectName: "refreshIndicator"
                        implicitWidth: Theme.spinnerSmall
                        implicitHeight: Theme.spinnerSmall
                        padding: Theme.spaceXxs
                        running: true
                        Material.accent: Theme.action
                        Accessible.name: qsTr("Refreshing")
                    }
                }
            }

            StatusCard {
                x: (parent.width - width) / 2
                width: page.cardWidth
                card: dashboardState.statusCard
                onDisconnectPressed: dashboardState._disconnect()
            }

            RowLayout {
                x: (parent.width - width) / 2
                width: page.cardWidth
                HeadingText {
                    objectName: "subscriptionsCaption"
                    Layout.fillWidth: true
                    topPadding: Theme.spaceS
                    text: qsTr("My Subscriptions")
                    color: Theme.muted
                    font.pixelSize: Theme.fontSmall
                    font.bold: false
                    font.letterSpacing: Theme.captionLetterSpacing
                }
                Button {
                    id: addPlan
                    objectName: "addPlanButton"
                    visible: dashboardState.addPlanVisible
                    flat: true
                    text: qsTr("Add Plan")
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    icon.source: "qrc:/qt/qml/Norvane/assets/icon_plus.svg"
                    icon.color: Theme.action
                    icon.width: Theme.iconSmall
                    icon.height: Theme.iconSmall
                    font.pixelSize: Theme.fontBody
                    font.capitalization: Font.MixedCase
                    Material.foreground: Theme.action
                    topInset: Theme.spaceXs
                    bottomInset: Theme.spaceXs
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        radius: Theme.radiusButton
                        color: Theme.faded(Theme.action, Theme.faintAlpha)

                        FocusRing { shown: addPlan.visualFocus }
                    }
                    onClicked: dashboardState._showPlansSheet()
                }
            }

            // The cards for an account that shows no products are made only when they show:
            // the dashboard's first frame does without them.
            Loader {
                x: (parent.width - width) / 2
                width: page.cardWidth
                active: dashboardState.loadErrorVisible
                visible: active
                sourceComponent: LoadErrorCard {
                    objectName: "loadErrorCard"
                    message: dashboardState.loadError
                    busy: dashboardState.isRefreshing
                    onRetryPressed: dashboardState._refresh()
                }
            }
            Loader {
                x: (parent.width - width) / 2
                width: page.cardWidth
                active: dashboardState.emptyAccountVisible
                visible: active
                sourceComponent: EmptyAccountCard {
                    busy: dashboardState.isSubscribing
                    onTrialPressed: dashboardState._showPlansSheet()
                }
            }
            Loader {
                x: (parent.width - width) / 2
                width: page.cardWidth
                active: dashboardState.emptyAccountVisible
                visible: active
                sourceComponent: FlagshipCard {
                    objectName: "flagshipCard"
                    showEmoji: true
                    heading: qsTr("Browse from your home IP — anywhere")
                    linkText: dashboardState.flagshipLinkText
                    onActivated: dashboardState._openUrl()
                }
            }
        }

        delegate: ProductCard {
            required property string connectAction
            required property int index
            x: (list.width - width) / 2
            width: page.cardWidth
            moveFocus: (forward) => list.focusCard(index + (forward ? 1 : -1), !forward)
            onConnectPressed: {
                switch (connectAction) {
                case "disconnect": dashboardState._disconnect(); break
                case "connect": dashboardState._toggleVpn(productId); break
                default: dashboardState._showServerPicker(productId)
                }
            }
            onRenewPressed: dashboardState._renewRequest(productId)
        }

        footer: Item { width: list.width; height: Theme.spaceXxl }
    }

    // While the list is pulled past its top: in the gap above the content, never over it.
    Loader {
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(0, (-(list.contentY - list.originY) - height) / 2)
        active: list.visible && list.contentY - list.originY < -Theme.pullToRefresh
        sourceComponent: BusyIndicator {
            objectName: "pullIndicator"
            implicitWidth: Theme.spinnerSmall
            implicitHeight: Theme.spinnerSmall
            running: true
            Material.accent: Theme.action
            Accessible.ignored: true
        }
    }

    SnackBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spaceL
        text: dashboardState.snackText
        tint: dashboardState.snackColor
        onDismissed: dashboardState.dismissSnack()
    }

    // The sheets are made when first asked for, and kept.
    Loader {
        id: picker
        active: false
        sourceComponent: ServerPickerSheet {
            property var productId: null
            entries: dashboardState.pickerServers
            onChosen: (serverKey) => dashboardState._toggleVpn(productId, serverKey)
        }
    }

    Loader {
        id: plansSheet
        active: false
        sourceComponent: PlansSheet { dashboard: dashboardState }
    }
}
