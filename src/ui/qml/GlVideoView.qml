// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.freedesktop.gstreamer.Qt6GLVideoItem
import Glimmora

// VideoView's picture through GStreamer's GL item: the frames are uploaded into textures on
// GStreamer's GL thread and drawn as they are. The item is sized to the picture, centred: inside
// the view to fit, over it to cover (the view cuts what sticks out).
Item {
    id: view
    property var renderer: null
    property bool cover: false
    readonly property bool drawsWithGl: true
    // The renderer cannot draw into the item (or stopped): VideoView shows it another way.
    readonly property bool broken: binding.itemFailed

    readonly property size picture: view.renderer ? view.renderer.videoSize : Qt.size(0, 0)
    readonly property real zoom: {
        if (picture.width <= 0 || picture.height <= 0)
            return 0
        const across = width / picture.width
        const down = height / picture.height
        return cover ? Math.max(across, down) : Math.min(across, down)
    }

    GstGLQt6VideoItem {
        id: item
        objectName: "glVideo"
        anchors.centerIn: parent
        width: view.zoom > 0 ? view.picture.width * view.zoom : view.width
        height: view.zoom > 0 ? view.picture.height * view.zoom : view.height
        // Clicks and wheel turns belong to what lies behind the picture (the renderer also stops
        // the item taking hovers, which a disabled item still takes).
        enabled: false
        visible: view.renderer !== null && view.renderer.hasSource
    }
    VideoViewBinding {
        id: binding
        renderer: view.renderer
        videoItem: item
        viewSize: Qt.size(item.width * Screen.devicePixelRatio,
                          item.height * Screen.devicePixelRatio)
    }
}
