import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The maker's flagship product, on a violet gradient; a tap anywhere opens its site.
Rectangle {
    id: root

    required property DashboardScreen dashboard

    objectName: "flagshipCard"
    implicitHeight: row.implicitHeight + 36
    radius: 14
    border.width: 1
    border.color: Qt.rgba(Theme.violet.r, Theme.violet.g, Theme.violet.b, 0.6)
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#2A1B4E" }
        GradientStop { position: 1; color: "#17112E" }
    }

    RowLayout {
        id: row
        x: 18
        y: 18
        width: root.width - 36
        spacing: 14

        Label {
            objectName: "flagshipEmoji"
            text: "🔗"
            font.pixelSize: 34
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Pill {
                objectName: "flagshipBadge"
                text: "🏠 Flagship Product"
                tint: Theme.violet
                textColor: Theme.lightViolet
            }
            Label {
                objectName: "flagshipHeading"
                Layout.fillWidth: true
                text: "Browse from your home IP — anywhere"
                color: "white"
                font.pixelSize: 15
                font.bold: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "flagshipLink"
                text: DashboardPresenter.flagshipLinkText
                color: Theme.violet
                font.pixelSize: 13
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.dashboard._openUrl()
    }
}
