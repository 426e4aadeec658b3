import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The change-password screen. Everything it decides comes from its ChangePasswordScreen state.
// Enter anywhere on the form submits, as the Set Password button does.
Page {
    id: page
    objectName: "changePasswordScreen"
    background: Rectangle { color: Theme.screenBackground }
    Component.onCompleted: Navigation.setCurrentScreen("changePassword")
    focus: true

    Keys.onReturnPressed: screen._submit()
    Keys.onEnterPressed: screen._submit()

    readonly property ChangePasswordScreen screenState: screen

    ChangePasswordScreen { id: screen }

    Flickable {
        id: scroller
        objectName: "changePasswordScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 48, 400)
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - implicitHeight) / 2
            spacing: 0

            Image {
                objectName: "changePasswordIcon"
                Layout.alignment: Qt.AlignHCenter
                sourceSize: Qt.size(88, 88)
                source: "qrc:/qt/qml/Norvane/assets/icon_lock_reset.svg"
            }

            Label {
                objectName: "changePasswordTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                text: "Set Your Password"
                color: Theme.onBackground
                font.pixelSize: 28
                font.bold: true
            }

            Label {
                objectName: "changePasswordExplanation"
                Layout.fillWidth: true
                Layout.topMargin: 12
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "You signed in with a temporary password.\nPlease set a permanent password to continue."
                color: Theme.muted
                font.pixelSize: 15
            }

            CredentialField {
                objectName: "newPasswordField"
                fieldFocus: true
                Layout.fillWidth: true
                Layout.topMargin: 32
                label: "New Password"
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_padlock.svg"
                password: true
                obscured: screen.obscureNew
                text: screen.newPassword
                onEdited: (value) => screen.newPassword = value
                onToggleRequested: screen.toggleObscureNew()
            }

            CredentialField {
                objectName: "confirmPasswordField"
                Layout.fillWidth: true
                Layout.topMargin: 16
                label: "Confirm New Password"
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_padlock.svg"
                password: true
                obscured: screen.obscureConfirm
                text: screen.confirmPassword
                onEdited: (value) => screen.confirmPassword = value
                onToggleRequested: screen.toggleObscureConfirm()
            }

            FormError {
                objectName: "changePasswordErrorSlot"
                messageName: "changePasswordError"
                Layout.topMargin: 12
                shown: screen.errorVisible
                message: screen.error
                horizontalAlignment: Text.AlignHCenter
            }

            BusyButton {
                objectName: "setPasswordButton"
                Accessible.name: text
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: "Set Password"
                busy: screen.submitShowsProgress
                enabled: screen.submitEnabled
                onClicked: screen._submit()
            }
        }
    }
}
