// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls

// A round button with an emoji or text face and a tooltip. A screen reader names it by its tip
// (its face is often a lone symbol); a use whose tip does not say enough names it itself.
AbstractButton {
    id: button
    property string tip
    // Dark enough that white or amber text on it stays readable over a white picture.
    property color tint: Qt.rgba(0, 0, 0, 0.8)
    property color textColor: "white"

    implicitWidth: Math.max(40, face.implicitWidth + 20)
    implicitHeight: 40
    hoverEnabled: true
    contentItem: Text {
        id: face
        Accessible.ignored: true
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
    ToolTip.visible: (hovered || visualFocus) && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 400
    Accessible.role: Accessible.Button
    Accessible.name: tip !== "" ? tip : text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        radius: height / 2
    }
}
