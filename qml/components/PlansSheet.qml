import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The plans on offer and the flagship product. Opens at 85 % of the window's height; dragging
// its list first resizes it (up to 95 %, back down to 85 %) and then scrolls the list. Every
// button closes the sheet before it acts.
BottomSheet {
    id: root

    required property DashboardScreen dashboard
    readonly property real windowHeight: parent ? parent.height : 800
    readonly property real minHeight: windowHeight * 0.85
    readonly property real maxHeight: windowHeight * 0.95
    property real sheetHeight: minHeight
    readonly property var cards: DashboardPresenter.planCards(dashboard.plans,
                                                              dashboard.isSubscribing)

    objectName: "plansSheetPopup"
    height: sheetHeight
    onAboutToShow: sheetHeight = minHeight

    contentItem: Flickable {
        id: list
        objectName: "plansSheet"
        contentHeight: column.implicitHeight + 40
        clip: true

        // The sheet takes a drag first: a list pulled up grows the sheet until it is at its
        // tallest, a list pulled down past its top shrinks it back.
        property bool adjusting: false
        onContentYChanged: {
            if (adjusting) return
            adjusting = true
            if (contentY > 0 && root.sheetHeight < root.maxHeight - 0.5) {
                const grow = Math.min(contentY, root.maxHeight - root.sheetHeight)
                const rest = contentY - grow
                root.sheetHeight = Math.min(root.maxHeight, root.sheetHeight + grow)
                contentY = rest
            } else if (contentY < 0 && root.sheetHeight > root.minHeight + 0.5) {
                const shrink = Math.min(-contentY, root.sheetHeight - root.minHeight)
                const rest = contentY + shrink
                root.sheetHeight = Math.max(root.minHeight, root.sheetHeight - shrink)
                contentY = rest
            }
            adjusting = false
        }

        ColumnLayout {
            id: column
            x: 20
            y: 10
            width: list.width - 40
            spacing: 12

            Rectangle {
                objectName: "plansGrabBar"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 40
                Layout.preferredHeight: 4
                radius: 2
                color: Theme.faint
            }
            Label {
                objectName: "plansTitle"
                Layout.topMargin: 6
                text: "Choose a Plan"
                color: "white"
                font.pixelSize: 22
                font.bold: true
            }
            Label {
                objectName: "plansSubtitle"
                Layout.fillWidth: true
                text: "3-day free trial included · Card required · Cancel anytime"
                color: Theme.blueGrey
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "plansLoading"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                visible: DashboardPresenter.plansLoadingVisible(root.dashboard.plans)
                text: "Loading plans..."
                color: Theme.muted
            }

            Repeater {
                model: root.cards
                DashboardCard {
                    id: card
                    required property var modelData
                    objectName: "planCard_" + modelData.planKey
                    Layout.fillWidth: true
                    border.color: Qt.rgba(modelData.accentColor.r, modelData.accentColor.g,
                                          modelData.accentColor.b, 0.45)

                    RowLayout {
                        Layout.fillWidth: true
                        Pill {
                            objectName: "planBadge_" + card.modelData.planKey
                            text: card.modelData.badgeText
                            tint: card.modelData.accentColor
                        }
                        Item { Layout.fillWidth: true }
                        Label {
                            objectName: "planPrice_" + card.modelData.planKey
                            text: card.modelData.priceText
                            color: card.modelData.accentColor
                            font.pixelSize: 24
                            font.bold: true
                        }
                        Label {
                            Layout.alignment: Qt.AlignBaseline
                            text: "/mo"
                            color: Theme.muted
                            font.pixelSize: 12
                        }
                    }
                    Label {
                        objectName: "planLabel_" + card.modelData.planKey
                        Layout.fillWidth: true
                        text: card.modelData.label
                        color: "white"
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "planTrial_" + card.modelData.planKey
                        visible: card.modelData.trialVisible
                        text: "✓ 3-day free trial included"
                        color: Theme.green
                        font.pixelSize: 13
                    }
                    AccentButton {
                        objectName: "planButton_" + card.modelData.planKey
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        text: card.modelData.buttonText
                        enabled: card.modelData.buttonEnabled
                        fill: card.modelData.accentColor
                        onClicked: {
                            const planKey = card.modelData.planKey
                            root.close()
                            root.dashboard._subscribe(planKey)
                        }
                    }
                }
            }

            Rectangle {
                id: flagship
                objectName: "plansFlagshipCard"
                Layout.fillWidth: true
                implicitHeight: flagshipColumn.implicitHeight + 36
                radius: 14
                border.width: 1
                border.color: Qt.rgba(Theme.violet.r, Theme.violet.g, Theme.violet.b, 0.6)
                gradient: Gradient {
                    GradientStop { position: 0; color: "#2A1B4E" }
                    GradientStop { position: 1; color: "#17112E" }
                }

                ColumnLayout {
                    id: flagshipColumn
                    x: 18
                    y: 18
                    width: flagship.width - 36
                    spacing: 10
                    Pill {
                        objectName: "plansFlagshipBadge"
                        text: "🏠 Flagship Product"
                        tint: Theme.violet
                        textColor: Theme.lightViolet
                    }
                    Label {
                        objectName: "plansFlagshipHeading"
                        Layout.fillWidth: true
                        text: "Stayport — Browse from your home IP anywhere"
                        color: "white"
                        font.pixelSize: 17
                        font.bold: true
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "plansFlagshipText"
                        Layout.fillWidth: true
                        text: "Two pre-configured routers shipped to you. Plug the travel router into any hotel or office — all your devices instantly appear to be at home."
                        color: Theme.lightViolet
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    AccentButton {
                        objectName: "plansFlagshipButton"
                        Layout.fillWidth: true
                        text: DashboardPresenter.flagshipButtonText
                        outlined: true
                        fill: Theme.violet
                        onClicked: {
                            root.close()
                            root.dashboard._openUrl()
                        }
                    }
                }
            }
        }
    }
}
