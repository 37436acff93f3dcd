// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import Glimmora

// A renderer's picture, fitted into the view or (cover) filling it, cut at its edges. Drawn by
// the engine's GL item where this process has one (the frames reach the scene graph as textures,
// with no copy into Qt's video sink and no conversion in the window's frame), else by a
// VideoOutput; a view whose GL item fails goes over to a VideoOutput.
Item {
    id: view
    property var renderer: null
    property bool cover: false
    // Which of the two draws the picture (for tests).
    readonly property bool drawsWithGl: loader.item !== null && loader.item.drawsWithGl === true

    property bool glFailed: false
    clip: true

    Loader {
        id: loader
        anchors.fill: parent
        source: VideoViews.glItems && !view.glFailed ? "GlVideoView.qml" : "SinkVideoView.qml"
        onStatusChanged: {
            // Its module missing after all: the other way.
            if (status === Loader.Error)
                Qt.callLater(view.giveUpGl)
        }
        onLoaded: if (item.broken === true) Qt.callLater(view.giveUpGl)
    }
    function giveUpGl() { view.glFailed = true }
    Binding {
        target: loader.item; property: "renderer"; value: view.renderer
        when: loader.item !== null
    }
    Binding {
        target: loader.item; property: "cover"; value: view.cover
        when: loader.item !== null
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onBrokenChanged() {
            if (loader.item.broken)
                Qt.callLater(view.giveUpGl)
        }
    }
}
