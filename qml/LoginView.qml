import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The sign-in screen. Everything it decides comes from its LoginScreen state. Enter anywhere on
// the form signs in, as the Login button does; Tab goes through the controls top to bottom.
Page {
    id: page
    objectName: "loginScreen"
    background: Rectangle { color: Theme.screenBackground }
    Component.onCompleted: Navigation.setCurrentScreen("login")
    focus: true

    Keys.onReturnPressed: screen._login()
    Keys.onEnterPressed: screen._login()

    readonly property LoginScreen screenState: screen

    LoginScreen { id: screen }

    Flickable {
        id: scroller
        objectName: "loginScroll"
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
                objectName: "loginIcon"
                Layout.alignment: Qt.AlignHCenter
                sourceSize: Qt.size(88, 88)
                source: "qrc:/qt/qml/Norvane/assets/icon_vpn_lock.svg"
            }

            Label {
                objectName: "loginTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                text: "Norvane VPN"
                color: Theme.onBackground
                font.pixelSize: 32
                font.bold: true
            }

            Label {
                objectName: "loginTagline"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: "Secure. Private. Yours."
                color: Theme.muted
                font.pixelSize: 16
            }

            CredentialField {
                objectName: "emailField"
                fieldFocus: true
                Layout.fillWidth: true
                Layout.topMargin: 40
                label: "Email"
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_envelope.svg"
                text: screen.email
                onEdited: (value) => screen.email = value
            }

            CredentialField {
                objectName: "passwordField"
                Layout.fillWidth: true
                Layout.topMargin: 16
                label: "Password"
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_padlock.svg"
                password: true
                obscured: screen.obscurePassword
                text: screen.password
                onEdited: (value) => screen.password = value
                onToggleRequested: screen.toggleObscurePassword()
            }

            RowLayout {
                Layout.topMargin: 8
                spacing: 0

                CheckBox {
                    objectName: "rememberMeBox"
                    checked: screen.rememberMe
                    onToggled: screen.toggleRememberMe()
                    Accessible.name: rememberMeLabel.text
                }
                Label {
                    id: rememberMeLabel
                    objectName: "rememberMeLabel"
                    text: "Remember me"
                    color: Theme.onBackground
                }
            }

            Text {
                objectName: "signInNotice"
                Layout.fillWidth: true
                Layout.topMargin: 16
                visible: screen.notice !== ""
                text: screen.notice
                color: Theme.orange
                wrapMode: Text.Wrap
            }

            FormError {
                objectName: "loginErrorSlot"
                messageName: "loginError"
                Layout.topMargin: 8
                shown: screen.errorVisible
                message: screen.error
            }

            BusyButton {
                objectName: "loginButton"
                Accessible.name: text
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Login"
                busy: screen.loginShowsProgress
                enabled: screen.loginEnabled
                onClicked: screen._login()
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                spacing: 0

                Label {
                    objectName: "signUpPrompt"
                    text: "Don't have an account? "
                    color: Theme.muted
                }
                Label {
                    objectName: "signUpLink"
                    text: "Sign up"
                    color: Theme.accent
                    font.bold: true
                    font.underline: activeFocus
                    activeFocusOnTab: true
                    Keys.onReturnPressed: screen._launchSignup()
                    Keys.onEnterPressed: screen._launchSignup()
                    Keys.onSpacePressed: screen._launchSignup()
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: screen._launchSignup()

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: screen._launchSignup()
                    }
                }
            }
        }
    }
}
