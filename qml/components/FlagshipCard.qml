import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The maker's flagship product on a violet gradient. With a `buttonText` it carries a button
// that opens the site; without one the whole card is the button (click, Enter, Return or Space
// when it has the focus). Inner items are named after its objectName ("…Badge", "…Heading",
// "…Text", "…Link", "…Button", "…Emoji").
Control {
    id: root

    property string heading
    property string description  // shown when not empty
    property string linkText     // shown when not empty
    property string buttonText   // a button in place of a clickable card
    property bool showEmoji: false
    readonly property bool cardIsButton: buttonText === ""

    signal activated()

    padding: Theme.cardPadding
    focusPolicy: cardIsButton ? Qt.StrongFocus : Qt.NoFocus
    activeFocusOnTab: cardIsButton
    Accessible.role: cardIsButton ? Accessible.Button : Accessible.Grouping
    Accessible.name: heading
    Accessible.onPressAction: if (cardIsButton) root.activated()
    Keys.onReturnPressed: if (cardIsButton) root.activated()
    Keys.onEnterPressed: if (cardIsButton) root.activated()
    Keys.onSpacePressed: if (cardIsButton) root.activated()

    background: Rectangle {
        radius: Theme.radiusCard
        border.width: Theme.borderWidth
        border.color: Theme.faded(Theme.premium, Theme.edgeAlpha)
        gradient: Gradient {
            orientation: root.showEmoji ? Gradient.Horizontal : Gradient.Vertical
            GradientStop { position: 0; color: Theme.flagshipStart }
            GradientStop { position: 1; color: Theme.flagshipEnd }
        }

        FocusRing {
            shown: root.visualFocus
            cornerRadius: Theme.radiusCard
        }
    }

    contentItem: RowLayout {
        spacing: Theme.spaceXl

        Label {
            objectName: root.objectName + "Emoji"
            visible: root.showEmoji
            Layout.alignment: Qt.AlignVCenter
            text: "🔗"
            font.pixelSize: Theme.fontEmoji
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceM
            Pill {
                objectName: root.objectName + "Badge"
                text: qsTr("🏠 Flagship Product")
                tint: Theme.premium
                textColor: Theme.premiumText
            }
            Label {
                objectName: root.objectName + "Heading"
                Layout.fillWidth: true
                text: root.heading
                color: Theme.onSurface
                font.pixelSize: root.showEmoji ? Theme.fontItem : Theme.fontCardTitle
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: root.objectName + "Text"
                Layout.fillWidth: true
                visible: root.description !== ""
                text: root.description
                color: Theme.premiumText
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Label {
                objectName: root.objectName + "Link"
                visible: root.linkText !== ""
                text: root.linkText
                color: Theme.premium
                font.pixelSize: Theme.fontBody
            }
            AccentButton {
                objectName: root.objectName + "Button"
                Layout.fillWidth: true
                visible: !root.cardIsButton
                text: root.buttonText
                outlined: true
                fill: Theme.premium
                onClicked: root.activated()
            }
        }
    }

    TapHandler {
        enabled: root.cardIsButton
        onTapped: root.activated()
    }
    HoverHandler {
        enabled: root.cardIsButton
        cursorShape: Qt.PointingHandCursor
    }
}
