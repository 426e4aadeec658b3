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
    focus: true
    Accessible.name: qsTr("Set Your Password")

    Keys.onReturnPressed: screen._submit()
    Keys.onEnterPressed: screen._submit()

    // Where this screen's state comes from; the state is made for this view and owned by it.
    required property ScreenFactory screens
    readonly property ChangePasswordScreen screen: screens.changePassword(page)
    readonly property ChangePasswordScreen screenState: screen

    Flickable {
        id: scroller
        objectName: "changePasswordScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.formMargin)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { Accessible.ignored: true }

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 2 * Theme.formMargin, Theme.formMaxWidth)
            x: (scroller.width - width) / 2
            y: (scroller.contentHeight - implicitHeight) / 2
            spacing: 0

            Image {
                objectName: "changePasswordIcon"
                Layout.alignment: Qt.AlignHCenter
                sourceSize: Qt.size(Theme.iconScreen, Theme.iconScreen)
                source: "qrc:/qt/qml/Norvane/assets/icon_lock_reset.svg"
                Accessible.ignored: true
            }

            HeadingText {
                objectName: "changePasswordTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.formTitleGap
                text: qsTr("Set Your Password")
                color: Theme.onBackground
                font.pixelSize: Theme.fontScreenTitle
            }

            Label {
                objectName: "changePasswordExplanation"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceL
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("You signed in with a temporary password.\nPlease set a permanent password to continue.")
                color: Theme.muted
                font.pixelSize: Theme.fontItem
            }

            CredentialField {
                objectName: "newPasswordField"
                fieldFocus: true
                Layout.fillWidth: true
                Layout.topMargin: Theme.formFieldsGap
                label: qsTr("New Password")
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
                Layout.topMargin: Theme.spaceXxl
                label: qsTr("Confirm New Password")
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
                Layout.topMargin: Theme.spaceL
                shown: screen.errorVisible
                message: screen.error
                horizontalAlignment: Text.AlignHCenter
            }

            BusyButton {
                objectName: "setPasswordButton"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceL
                text: qsTr("Set Password")
                busy: screen.submitShowsProgress
                enabled: screen.submitEnabled
                onClicked: screen._submit()
            }
        }
    }
}
