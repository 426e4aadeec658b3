import QtQuick
import QtQuick.Controls
import Norvane

// The plans on offer and the flagship product. Opens at 85 % of the window's height; dragging
// its list first resizes it (up to 95 %, back down to 85 %) and then scrolls the list. Every
// button closes the sheet before it acts.
//
// The cards stand in a plain Column over the plans model: a reload resets the model and the
// Repeater replaces its cards, with no layout engine holding on to the ones it dropped while
// the overlay changes size.
BottomSheet {
    id: root

    required property DashboardScreen dashboard
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property real minHeight: windowHeight * 0.85
    readonly property real maxHeight: windowHeight * 0.95
    // How far the sheet has been dragged up, from 0 (where it opens) to 1 (its tallest); kept
    // as a share so that a resized window resizes the sheet with it.
    property real grown: 0
    readonly property real sheetHeight: minHeight + grown * (maxHeight - minHeight)

    function setSheetHeight(value) {
        grown = maxHeight > minHeight ? (value - minHeight) / (maxHeight - minHeight) : 0
    }

    objectName: "plansSheetPopup"
    height: sheetHeight
    onAboutToShow: grown = 0

    contentItem: Flickable {
        id: list
        objectName: "plansSheet"
        contentHeight: column.implicitHeight + 2 * Theme.spaceXl
        clip: true
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Choose a Plan")

        // The sheet takes a drag first: a list pulled up grows the sheet until it is at its
        // tallest, a list pulled down past its top shrinks it back.
        property bool adjusting: false
        onContentYChanged: {
            if (adjusting) return
            adjusting = true
            if (contentY > 0 && root.sheetHeight < root.maxHeight - 0.5) {
                const grow = Math.min(contentY, root.maxHeight - root.sheetHeight)
                const rest = contentY - grow
                root.setSheetHeight(Math.min(root.maxHeight, root.sheetHeight + grow))
                contentY = rest
            } else if (contentY < 0 && root.sheetHeight > root.minHeight + 0.5) {
                const shrink = Math.min(-contentY, root.sheetHeight - root.minHeight)
                const rest = contentY + shrink
                root.setSheetHeight(Math.max(root.minHeight, root.sheetHeight - shrink))
                contentY = rest
            }
            adjusting = false
        }

        Column {
            id: column
            x: Theme.spaceXl + Theme.spaceS
            y: Theme.spaceM
            width: list.width - 2 * x
            spacing: Theme.spaceL

            Rectangle {
                objectName: "plansGrabBar"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Theme.grabBarWidth
                height: Theme.grabBarHeight
                radius: Theme.radiusBar
                color: Theme.faint
                Accessible.ignored: true
            }
            HeadingText {
                objectName: "plansTitle"
                topPadding: Theme.spaceS
                text: qsTr("Choose a Plan")
                color: Theme.onSurface
                font.pixelSize: Theme.fontHeading
            }
            Label {
                objectName: "plansSubtitle"
                width: parent.width
                text: qsTr("3-day free trial included · Card required · Cancel anytime")
                color: Theme.sheetSecondaryText
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "plansLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: Theme.spaceL
                visible: root.dashboard.plansLoadingVisible
                text: qsTr("Loading plans...")
                color: Theme.muted
            }
            LoadErrorCard {
                objectName: "plansError"
                width: parent.width
                visible: root.dashboard.plansErrorVisible
                title: qsTr("Could not load the plans")
                message: root.dashboard.loadError
                busy: root.dashboard.isRefreshing
                onRetryPressed: root.dashboard._refresh()
            }

            Repeater {
                model: root.dashboard.plans
                PlanCard {
                    width: column.width
                    buttonEnabled: !root.dashboard.isSubscribing
                    onChosen: {
                        const key = planKey
                        root.close()
                        root.dashboard._subscribe(key)
                    }
                }
            }

            FlagshipCard {
                objectName: "plansFlagshipCard"
                width: parent.width
                heading: qsTr("Stayport — Browse from your home IP anywhere")
                description: qsTr("Two pre-configured routers shipped to you. Plug the travel router into any hotel or office — all your devices instantly appear to be at home.")
                buttonText: root.dashboard.flagshipButtonText
                onActivated: {
                    root.close()
                    root.dashboard._openUrl()
                }
            }
        }
    }
}
