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

    // The start screen's state, made and started before this window loads.
    required property AuthGate authGate
    // Makes each screen's state; screen changes come from the navigation.
    required property ScreenFactory screens
    required property Navigation navigation

    // By file: a screen's QML is loaded when it is first shown, not with the window.
    readonly property var screenFiles: ({
        "login": Qt.resolvedUrl("LoginView.qml"),
        "changePassword": Qt.resolvedUrl("ChangePasswordView.qml"),
        "dashboard": Qt.resolvedUrl("DashboardView.qml")
    })

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        focus: true  // the shown screen decides which of its controls takes the keyboard
        initialItem: AuthGateView { gate: window.authGate; screens: window.screens }
    }

    Connections {
        target: window.navigation
        function onReplaceRequested(screen) {
            stack.replace(null, window.screenFiles[screen], {"screens": window.screens},
                          StackView.Immediate)
        }
    }
}
