import QtQuick
import Norvane

// The keyboard focus indicator: a ring just outside its parent's edge while `shown`. Controls
// show it while they hold the focus from the keyboard (`visualFocus`), so a mouse press does not
// draw it.
Rectangle {
    property bool shown: false
    property real cornerRadius: Theme.radiusButton

    anchors.fill: parent
    anchors.margins: -Theme.focusRingGap
    radius: cornerRadius + Theme.focusRingGap
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    visible: shown
    Accessible.ignored: true
}
