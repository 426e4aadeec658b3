import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane

// The room for a form's error message, under its fields. The room for two lines is kept while
// no message is shown, so nothing on the form moves when one appears; a longer message grows it
// downwards. The message item is named by `messageName`; assistive technology finds it as an
// alert while it is shown.
Item {
    id: root

    property alias message: messageText.text
    property alias messageName: messageText.objectName
    property bool shown: false
    property alias horizontalAlignment: messageText.horizontalAlignment

    Layout.fillWidth: true
    implicitHeight: Math.max(twoLines.implicitHeight, root.shown ? messageText.implicitHeight : 0)

    // Measures the kept room exactly as a two-line message is laid out.
    Label {
        id: twoLines
        visible: false
        text: " \n "
        font: messageText.font
        Accessible.ignored: true
    }

    Text {  // not a Label, which would set its own accessible role over the alert's
        id: messageText
        width: root.width
        visible: root.shown
        color: Theme.formError
        font.pixelSize: Theme.fontEmphasis
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
