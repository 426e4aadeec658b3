import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Norvane VPN"
    width: 420
    height: 760
    minimumWidth: 360
    minimumHeight: 560
    visible: false

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background
    Material.foreground: Theme.onBackground

    readonly property var screens: ({
        "login": loginScreen,
        "changePassword": changePasswordScreen,
        "dashboard": dashboardScreen
    })

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        focus: true  // the shown screen decides which of its controls takes the keyboard
        initialItem: AuthGateView {}
    }

    Connections {
        target: Navigation
        function onReplaceRequested(screen) {
            stack.replace(null, window.screens[screen], {}, StackView.Immediate)
        }
    }

    Component { id: loginScreen; LoginView {} }
    Component { id: changePasswordScreen; ChangePasswordView {} }
    Component { id: dashboardScreen; DashboardView {} }
}
