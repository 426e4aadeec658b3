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

    Rectangle {
        objectName: "authGateLoading"
        anchors.fill: parent
        visible: root.gate.isLoading
        color: Theme.screenBackground

        BusyIndicator {
            objectName: "authGateProgress"
            anchors.centerIn: parent
            running: root.gate.isLoading
            Material.accent: Theme.primary
        }
    }

    Loader {
        objectName: "authGateContent"
        anchors.fill: parent
        focus: true
        // One binding on one property: no other screen is built, even for a moment, and only
        // the chosen screen's QML is loaded. Built at once when the decision comes, so the
        // window's first frame shows it.
        source: root.gate.screen === "dashboard" ? Qt.resolvedUrl("DashboardView.qml")
              : root.gate.screen === "login" ? Qt.resolvedUrl("LoginView.qml") : ""
    }
}
