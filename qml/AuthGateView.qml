import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// The start screen: a progress indicator until the start screen's state has decided (the window
// is shown only then, so it is drawn only when the window is shown early), then the sign-in
// screen or the dashboard as its own content, which takes the keyboard focus.
FocusScope {
    id: root
    objectName: "authGate"

    required property AuthGate gate
    required property ScreenFactory screens

    Rectangle {
        objectName: "authGateLoading"
        anchors.fill: parent
        visible: root.gate.isLoading
        color: Theme.screenBackground

        // Made only while the decision is awaited: a decision that comes before the window
        // shows (the common case) never builds it.
        Loader {
            anchors.centerIn: parent
            active: root.gate.isLoading
            sourceComponent: BusyIndicator {
                objectName: "authGateProgress"
                running: root.gate.isLoading
                Material.accent: Theme.primary
            }
        }
    }

    Loader {
        id: content
        objectName: "authGateContent"
        anchors.fill: parent
        focus: true
    }

    // Only the chosen screen is built, and only its QML is loaded. Built at once when the
    // decision comes, so the window's first frame shows it.
    function showDecidedScreen() {
        const files = { "dashboard": "DashboardView.qml", "login": "LoginView.qml" }
        const file = files[root.gate.screen]
        if (file && content.status === Loader.Null)
            content.setSource(Qt.resolvedUrl(file), { "screens": root.screens })
    }

    Connections {
        target: root.gate
        function onDecided() { root.showDecidedScreen() }
    }
    Component.onCompleted: showDecidedScreen()
}
