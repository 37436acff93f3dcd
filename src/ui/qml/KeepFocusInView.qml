// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick

// Scrolls a page so that the control the keyboard moves to is in view: Tab reaches controls
// below the fold, and a focus ring nobody sees helps nobody. Only for controls inside `content`.
Item {
    id: keeper
    // The scrolling area (a Flickable, or a ScrollView's contentItem) and the item it scrolls.
    required property Flickable flickable
    required property Item content
    property real margin: 16

    visible: false
    Accessible.ignored: true

    function reveal(item) {
        if (!item || !flickable || !content)
            return
        let inside = false
        for (let it = item; it; it = it.parent)
            if (it === content) {
                inside = true
                break
            }
        if (!inside)
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        const most = Math.max(0, flickable.contentHeight - flickable.height)
        if (top < flickable.contentY)
            flickable.contentY = Math.max(0, top)
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(most, bottom - flickable.height)
    }

    Connections {
        target: keeper.Window.window
        function onActiveFocusItemChanged() {
            keeper.reveal(keeper.Window.activeFocusItem)
        }
    }
}
