import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// The start screen: a progress indicator until the session token has been read, then the
// sign-in screen or the dashboard as its own content, which takes the keyboard focus.
FocusScope {
    id: root
    objectName: "authGate"

    AuthGate { id: gate }

    Rectangle {
        objectName: "authGateLoading"
        anchors.fill: parent
        visible: gate.isLoading
        color: Theme.screenBackground

        BusyIndicator {
            objectName: "authGateProgress"
            anchors.centerIn: parent
            running: gate.isLoading
            Material.accent: Theme.primary
        }
    }

    Loader {
        objectName: "authGateContent"
        anchors.fill: parent
        focus: true
        // One binding on one property: no other screen is built, even for a moment.
        sourceComponent: gate.screen === "dashboard" ? dashboard
                       : gate.screen === "login" ? login : null
    }

    Component { id: login; LoginView {} }
    Component { id: dashboard; DashboardView {} }
}
