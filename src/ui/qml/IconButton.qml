// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// A round button with an emoji or text face and a tooltip.
AbstractButton {
    id: button
    property string tip
    property color tint: Qt.rgba(0, 0, 0, 0.6)
    property color textColor: "white"

    implicitWidth: Math.max(40, face.implicitWidth + 20)
    implicitHeight: 40
    hoverEnabled: true
    contentItem: Text {
        id: face
        text: button.text
        color: button.textColor
        font.pixelSize: 16
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: button.hovered ? Qt.lighter(button.tint, 1.5) : button.tint
    }
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 400
}
