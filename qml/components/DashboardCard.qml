import QtQuick
import QtQuick.Layouts
import Norvane

// A dark card with a thin edge; its content is laid out top to bottom with even padding.
Rectangle {
    id: root

    default property alias content: column.data
    property alias spacing: column.spacing
    property int padding: Theme.cardPadding

    implicitHeight: column.implicitHeight + 2 * padding
    radius: Theme.radiusCard
    color: Theme.card
    border.width: Theme.borderWidth
    border.color: Theme.cardBorder

    ColumnLayout {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: Theme.spaceM
    }
}
