// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Glimmora

// Up to four tiles side by side, in the order their offers were answered.
Item {
    id: grid
    objectName: "streamGrid"
    required property Item app
    required property var tiles

    Repeater {
        model: grid.tiles
        TileCell {
            required property int index
            required property var tile
            readonly property rect cell: StreamGrid.cell(index, grid.tiles.count)
            app: grid.app
            streamTile: tile
            // The count badge sits over the top-left corner of the page: the first cell's chips
            // go below it instead of under it.
            chipsTop: index === 0 ? 58 : 12
            visible: cell.width > 0
            x: cell.x * grid.width
            y: cell.y * grid.height
            width: cell.width * grid.width
            height: cell.height * grid.height
        }
    }
}
