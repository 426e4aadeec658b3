import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// A labelled single-line field with an icon in front. As a password field it has a show/hide
// button at its end and, while `obscured`, shows every typed character as "•". The owner binds
// `text` and writes user edits back through `edited`; the button only asks through
// `toggleRequested`, the owner decides. Inner items are named after the field's objectName.
// The label is the field's accessible name; the show/hide button, reachable with Tab, names
// what it does in its tool tip and to assistive technology. The button stands beside the text
// input rather than inside it, so assistive technology finds it as a control of its own.
ColumnLayout {
    id: root

    property alias label: caption.text
    property alias text: input.text
    property url iconSource
    property bool password: false
    property bool obscured: false

    signal edited(string text)
    signal toggleRequested()

    // The field that takes the keyboard when its form opens.
    property alias fieldFocus: input.focus

    spacing: Theme.spaceXxs

    Label {
        id: caption
        objectName: root.objectName + "Label"
        color: Theme.muted
        font.pixelSize: Theme.fontBody
        Accessible.ignored: true  // the field carries it as its name
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: input.implicitHeight

        TextField {
            id: input
            objectName: root.objectName + "Input"
            anchors.fill: parent
            leftPadding: Theme.fieldIconRoom
            rightPadding: root.password ? Theme.fieldButtonRoom : Theme.spaceM
            echoMode: root.password && root.obscured ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            inputMethodHints: root.password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                            : Qt.ImhEmailCharactersOnly
            selectByMouse: true
            onTextEdited: root.edited(text)
            Accessible.name: root.label
            // Qt Quick clears the accessible name of a field that hides its text; this one
            // stays (see accessible_text_input.h).
            readonly property string accessibleLabel: root.label

            Image {
                objectName: root.objectName + "Icon"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -Theme.fieldDecorationRaise
                width: Theme.iconField
                height: Theme.iconField
                sourceSize: Qt.size(Theme.iconField, Theme.iconField)
                source: root.iconSource
                Accessible.ignored: true
            }
        }

        // A text field shows the focus however it got it: that is where typing goes.
        FocusRing {
            anchors.fill: input
            shown: input.activeFocus
            cornerRadius: Theme.radiusBar
        }

        ToolButton {
            objectName: root.objectName + "Toggle"
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -Theme.fieldDecorationRaise
            // Tab reaches it; a click leaves the focus in the field.
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            icon.source: root.obscured ? "qrc:/qt/qml/Norvane/assets/icon_eye_crossed.svg"
                                       : "qrc:/qt/qml/Norvane/assets/icon_eye.svg"
            icon.color: Theme.muted
            icon.width: Theme.iconField
            icon.height: Theme.iconField
            onClicked: root.toggleRequested()

            readonly property string purpose: root.obscured ? qsTr("Show password")
                                                            : qsTr("Hide password")
            Accessible.name: purpose
            Accessible.onPressAction: root.toggleRequested()
            ToolTip.text: purpose
            ToolTip.visible: hovered || visualFocus

            FocusRing {
                shown: parent.visualFocus
                cornerRadius: height / 2
            }
        }
    }
}
