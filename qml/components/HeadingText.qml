import QtQuick
import Norvane

// A title that assistive technology finds as a heading. A plain Text: the controls' Label sets
// its own accessible role and name once accessibility is active, over the ones given here.
Text {
    color: Theme.onSurface
    font.bold: true
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
