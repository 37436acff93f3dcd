import QtQuick
import QtQuick.Controls

// The sender tab's page until the sender screen exists.
Item {
    Label {
        anchors.centerIn: parent
        text: "🖥️"
        font.pixelSize: 64
    }
}
