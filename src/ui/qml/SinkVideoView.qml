// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtMultimedia
import Glimmora

// VideoView's picture through Qt's video sink: the frames are copied into QVideoFrames and drawn
// by a VideoOutput, which uploads and converts them in the window's frame.
Item {
    id: view
    property var renderer: null
    property bool cover: false
    readonly property bool drawsWithGl: false

    VideoOutput {
        id: output
        objectName: "sinkVideo"
        anchors.fill: parent
        fillMode: view.cover ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit
    }
    VideoViewBinding {
        renderer: view.renderer
        videoSink: output.videoSink
        // The picture's drawn size in device pixels: the stream is scaled to it before Qt sees it.
        viewSize: Qt.size(output.contentRect.width * Screen.devicePixelRatio,
                          output.contentRect.height * Screen.devicePixelRatio)
    }
}
