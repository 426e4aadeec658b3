import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Norvane

// The start screen: a progress indicator until the session token has been read, then the
// sign-in screen or the dashboard as its own content.
Item {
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
        active: !gate.isLoading
        sourceComponent: gate.hasToken ? dashboard : login
    }

    Component { id: login; LoginView {} }
    Component { id: dashboard; DashboardView {} }
}
