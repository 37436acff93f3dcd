// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Layouts
import Glimmora

// A tile's statistics over its picture (the key I, or the tile's "i" button): what arrives,
// refreshed once a second while shown.
Rectangle {
    id: overlay
    objectName: "statsOverlay"
    // The tile whose stream is described.
    property QtObject source
    // Shown for every tile by the key I; `flipped` (the tile's own button) turns it the other way.
    property bool shown: false
    property bool flipped: false
    readonly property bool open: shown !== flipped

    visible: open && stats.rows.length > 0
    implicitWidth: grid.implicitWidth + 20
    implicitHeight: grid.implicitHeight + 16
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.72)
    border.color: Qt.rgba(1, 1, 1, 0.16)

    StreamStatsModel {
        id: stats
        source: overlay.source
        active: overlay.open
    }

    GridLayout {
        id: grid
        anchors.centerIn: parent
        columns: 2
        columnSpacing: 16
        rowSpacing: 3
        Repeater {
            model: stats.rows
            delegate: Text {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 0
                text: modelData.label
                color: "#9BA7B4"
                font.pixelSize: 12
            }
        }
        Repeater {
            model: stats.rows
            delegate: Text {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 1
                text: modelData.value
                color: "white"
                font.pixelSize: 12
                font.family: "monospace"
            }
        }
    }
}
