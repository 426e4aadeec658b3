import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// A labelled single-line field with an icon in front. As a password field it has a show/hide
// button at its end and, while `obscured`, shows every typed character as "•". The owner binds
// `text` and writes user edits back through `edited`; the button only asks through
// `toggleRequested`, the owner decides. Inner items are named after the field's objectName.
// The label is the field's accessible name; the show/hide button, reachable with Tab, names
// what it does in its tool tip and to assistive technology.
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

    spacing: 2

    Label {
        id: caption
        objectName: root.objectName + "Label"
        color: Theme.muted
        font.pixelSize: 13
    }

    TextField {
        id: input
        objectName: root.objectName + "Input"
        Layout.fillWidth: true
        leftPadding: 36
        rightPadding: root.password ? 44 : 8
        echoMode: root.password && root.obscured ? TextInput.Password : TextInput.Normal
        passwordCharacter: "•"
        inputMethodHints: root.password ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                                        : Qt.ImhEmailCharactersOnly
        selectByMouse: true
        onTextEdited: root.edited(text)
        Accessible.name: root.label

        Image {
            objectName: root.objectName + "Icon"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -4
            width: 22
            height: 22
            sourceSize: Qt.size(22, 22)
            source: root.iconSource
        }

        ToolButton {
            objectName: root.objectName + "Toggle"
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -4
            // Tab reaches it; a click leaves the focus in the field.
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            icon.source: root.obscured ? "qrc:/qt/qml/Norvane/assets/icon_eye_crossed.svg"
                                       : "qrc:/qt/qml/Norvane/assets/icon_eye.svg"
            icon.color: Theme.muted
            icon.width: 22
            icon.height: 22
            onClicked: root.toggleRequested()

            readonly property string purpose: root.obscured ? "Show password" : "Hide password"
            Accessible.name: purpose
            ToolTip.text: purpose
            ToolTip.visible: hovered || visualFocus
        }
    }
}
