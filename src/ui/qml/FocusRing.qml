// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick

// The ring drawn around the control that the keyboard reached (Tab, Backtab, a shortcut), in the
// accent colour, just outside the control so that it shows on filled buttons as on flat ones. A
// click leaves it off: the pointer already says where the user is.
Rectangle {
    // The control that it surrounds (its parent by default).
    property Item target: parent
    // Whether the target holds the keyboard's focus by a keyboard action. Qt Quick Controls say it
    // in `visualFocus`; a text field tells how its focus came (`focusReason`); plain items name
    // their own condition.
    property bool shown: {
        if (!target || !target.activeFocus)
            return false
        if (target.visualFocus !== undefined)
            return target.visualFocus
        return target.focusReason === Qt.TabFocusReason
               || target.focusReason === Qt.BacktabFocusReason
               || target.focusReason === Qt.ShortcutFocusReason
    }
    property real gap: 3

    objectName: "focusRing"
    x: target === parent ? -gap : target.x - gap
    y: target === parent ? -gap : target.y - gap
    width: target.width + 2 * gap
    height: target.height + 2 * gap
    radius: 8
    color: "transparent"
    border.width: 2
    border.color: "#18FFFF"
    visible: shown
    z: 100
    Accessible.ignored: true
}
