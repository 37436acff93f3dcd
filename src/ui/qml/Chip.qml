import QtQuick
import QtQuick.Layouts

// A small rounded label with an icon: the name badge and the audio state.
Rectangle {
    id: chip
    property string icon
    property string text
    property color textColor: "white"
    property color tint: Qt.rgba(0, 0, 0, 0.6)
    property bool bold: false

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 28
    radius: 14
    color: tint

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            visible: chip.icon !== ""
            text: chip.icon
            font.pixelSize: 13
            color: chip.textColor
        }
        Text {
            objectName: "chipText"
            text: chip.text
            font.pixelSize: 13
            font.bold: chip.bold
            color: chip.textColor
        }
    }
}
