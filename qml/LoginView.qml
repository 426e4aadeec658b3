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
    focus: true
    Accessible.name: qsTr("Sign in")

    Keys.onReturnPressed: screen._login()
    Keys.onEnterPressed: screen._login()

    // Where this screen's state comes from; the state is made for this view and owned by it.
    required property ScreenFactory screens
    readonly property LoginScreen screen: screens.login(page)
    readonly property LoginScreen screenState: screen

    Flickable {
        id: scroller
        objectName: "loginScroll"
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
                objectName: "loginIcon"
                Layout.alignment: Qt.AlignHCenter
                sourceSize: Qt.size(Theme.iconScreen, Theme.iconScreen)
                source: "qrc:/qt/qml/Norvane/assets/icon_vpn_lock.svg"
                Accessible.ignored: true
            }

            HeadingText {
                objectName: "loginTitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.formTitleGap
                text: qsTr("Norvane VPN")
                color: Theme.onBackground
                font.pixelSize: Theme.fontDisplay
            }

            Label {
                objectName: "loginTagline"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.spaceM
                text: qsTr("Secure. Private. Yours.")
                color: Theme.muted
                font.pixelSize: Theme.fontLabel
            }

            CredentialField {
                objectName: "emailField"
                fieldFocus: true
                Layout.fillWidth: true
                Layout.topMargin: Theme.formFieldsGap
                label: qsTr("Email")
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_envelope.svg"
                text: screen.email
                onEdited: (value) => screen.email = value
            }

            CredentialField {
                objectName: "passwordField"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceXxl
                label: qsTr("Password")
                iconSource: "qrc:/qt/qml/Norvane/assets/icon_padlock.svg"
                password: true
                obscured: screen.obscurePassword
                text: screen.password
                onEdited: (value) => screen.password = value
                onToggleRequested: screen.toggleObscurePassword()
            }

            RowLayout {
                Layout.topMargin: Theme.spaceM
                spacing: 0

                CheckBox {
                    objectName: "rememberMeBox"
                    checked: screen.rememberMe
                    onToggled: screen.toggleRememberMe()
                    Accessible.name: rememberMeLabel.text
                    Accessible.onPressAction: screen.toggleRememberMe()
                    Accessible.onToggleAction: screen.toggleRememberMe()

                    FocusRing { shown: parent.visualFocus }
                }
                Label {
                    id: rememberMeLabel
                    objectName: "rememberMeLabel"
                    text: qsTr("Remember me")
                    color: Theme.onBackground
                    Accessible.ignored: true  // the box carries it as its name
                }
            }

            Text {
                objectName: "signInNotice"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceXxl
                visible: screen.notice !== ""
                text: screen.notice
                color: Theme.notice
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FormError {
                objectName: "loginErrorSlot"
                messageName: "loginError"
                Layout.topMargin: Theme.spaceM
                shown: screen.errorVisible
                message: screen.error
            }

            BusyButton {
                objectName: "loginButton"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceM
                text: qsTr("Login")
                busy: screen.loginShowsProgress
                enabled: screen.loginEnabled
                onClicked: screen._login()
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.spaceXxl
                spacing: 0

                Label {
                    objectName: "signUpPrompt"
                    text: qsTr("Don't have an account? ")
                    color: Theme.muted
                }
                Text {  // not a Label, which would set its own accessible role over Link
                    objectName: "signUpLink"
                    text: qsTr("Sign up")
                    color: Theme.link
                    font.pixelSize: Theme.fontEmphasis
                    font.bold: true
                    font.underline: activeFocus
                    activeFocusOnTab: true
                    Keys.onReturnPressed: screen._launchSignup()
                    Keys.onEnterPressed: screen._launchSignup()
                    Keys.onSpacePressed: screen._launchSignup()
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: screen._launchSignup()

                    FocusRing {
                        shown: parent.activeFocus
                        cornerRadius: Theme.radiusBar
                    }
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
