// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts

// A small rounded label with an icon: the name badge and the audio state. Its text may come from
// a peer, so it is drawn as the characters it holds (never as markup that could fetch images or
// draw look-alike controls) and cut short at a width.
Rectangle {
    id: chip
    property string icon
    property string text
    property real maximumTextWidth: 280
    property color textColor: "white"
    // The shade behind the text: over a white picture, green or amber text on it stays readable.
    property color tint: Qt.rgba(0, 0, 0, 0.8)
    property bool bold: false

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 28
    radius: 14
    color: tint
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Text {
            Accessible.ignored: true
            visible: chip.icon !== ""
            text: chip.icon
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: chip.textColor
        }
        Text {
            objectName: "chipText"
            Accessible.ignored: true
            Layout.maximumWidth: chip.maximumTextWidth
            text: chip.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            font.bold: chip.bold
            color: chip.textColor
        }
    }
}
