// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One of the sender screen's two frame-rate tiles.
AbstractButton {
    id: tile
    property string glyph
    property string subtitle
    property bool current
    property color accent: "#18FFFF"
    property color textColor: "white"
    property color dimColor: "#8B949E"
    property color frame: "#30363D"
    Layout.fillWidth: true
    Layout.preferredWidth: 1 // the two tiles share the row equally
    implicitHeight: 72
    // One of two choices: a screen reader hears which one is on (a button's "checked" state).
    checked: current
    Accessible.name: text
    Accessible.description: subtitle
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: ColumnLayout {
        spacing: 2
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: tile.glyph + "  " + tile.text
            color: tile.current ? tile.accent : tile.textColor
            font.pixelSize: 15
            font.bold: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: tile.subtitle
            // Lighter on the chosen tile's tinted fill, where the usual grey falls under 4.5:1.
            color: tile.current ? "#B1BAC4" : tile.dimColor
            font.pixelSize: 12
        }
    }
    background: Rectangle {
        radius: 10
        color: tile.current ? Qt.rgba(tile.accent.r, tile.accent.g, tile.accent.b, 0.12)
                            : "transparent"
        border.color: tile.current ? tile.accent : tile.frame
        border.width: tile.current ? 2 : 1
    }

    FocusRing {
        radius: 13
    }
}
