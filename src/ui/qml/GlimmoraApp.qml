// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application frame: dark theme, and the page stack that full pages go on.
Item {
    id: root

    readonly property color pageColor: "#0D1117"
    readonly property color surfaceColor: "#161B22"
    readonly property color cyanAccent: "#18FFFF"
    readonly property color blueAccent: "#448AFF"
    readonly property color errorColor: "#CF6679"
    readonly property color warningColor: "#FFA726"
    readonly property color activeColor: "#66BB6A"

    Material.theme: Material.Dark
    Material.primary: cyanAccent
    Material.accent: cyanAccent
    Material.background: pageColor
    Material.foreground: "white"

    // The statistics overlay of every tile, toggled with the key I (each tile's "i" button
    // toggles its own).
    property bool statsShown: false
    Shortcut { sequence: "I"; onActivated: root.statsShown = !root.statsShown }

    // Where the keyboard was when a tile went full screen (the tile itself, after Enter on it):
    // it goes back there when the page closes. Cleared by itself if that item is gone meanwhile.
    property Item focusBeforeFullscreen: null

    function openFullscreen(tile) {
        focusBeforeFullscreen = Window.activeFocusItem
        stack.push(fullscreenPage, { tile: tile })
    }

    Rectangle {
        anchors.fill: parent
        color: root.pageColor
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        initialItem: HomeScreen {
            app: root
        }
        onBusyChanged: {
            if (!busy && depth === 1 && root.focusBeforeFullscreen) {
                root.focusBeforeFullscreen.forceActiveFocus()
                root.focusBeforeFullscreen = null
            }
        }
    }

    Component {
        id: fullscreenPage
        FullscreenStreamView {
            app: root
        }
    }
}
