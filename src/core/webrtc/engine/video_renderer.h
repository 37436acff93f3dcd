// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSize>

class QVideoSink;

namespace rtc {

// Shows the first video track of a stream. Any number of views may show the same renderer at
// once, each getting every frame: a QML VideoOutput's videoSink, or the engine's own video item
// (see Engine::prepareVideoItems), which draws the frames as GL textures without the copy into a
// QVideoFrame.
class VideoRenderer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSize videoSize READ videoSize NOTIFY videoSizeChanged)
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY srcObjectChanged)

public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    virtual MediaStreamPtr srcObject() const = 0;
    // Attaches a stream (none detaches); a video track added to it later is picked up.
    virtual void setSrcObject(MediaStreamPtr stream) = 0;
    bool hasSource() const { return srcObject() != nullptr; }

    Q_INVOKABLE virtual void addVideoSink(QVideoSink *sink) = 0;
    Q_INVOKABLE virtual void removeVideoSink(QVideoSink *sink) = 0;
    // The engine's video item (a QQuickItem made by the QML type that prepareVideoItems made
    // available). False when this renderer cannot draw into it; videoItemFailed(item) reports a
    // view that stopped working later (its GL context could not be shared, say): the caller then
    // shows the renderer another way.
    Q_INVOKABLE virtual bool addVideoItem(QObject *item)
    {
        Q_UNUSED(item);
        return false;
    }
    Q_INVOKABLE virtual void removeVideoItem(QObject *item) { Q_UNUSED(item); }
    // The size, in device pixels, at which `view` (a sink or an item added above) draws the
    // picture (empty: not known). A renderer may hand out frames scaled down to the largest of
    // its views' sizes; videoSize() stays the size as decoded.
    Q_INVOKABLE virtual void setViewSize(QObject *view, QSize size)
    {
        Q_UNUSED(view);
        Q_UNUSED(size);
    }

    // Size of the last frame as decoded (before rotation); empty before the first frame.
    virtual QSize videoSize() const = 0;
    // Clockwise degrees the picture must be turned to be upright: 0, 90, 180 or 270.
    virtual int rotation() const = 0;

    virtual QCoro::Task<> dispose() = 0;

Q_SIGNALS:
    void videoSizeChanged();
    void rotationChanged();
    void srcObjectChanged();
    // A frame was handed to the views (for tests and statistics). `decodedAtNs`: when the
    // decoded frame reached the renderer's end of the chain, in ns of std::chrono::steady_clock
    // (0: not known); the hand-over itself may come later (a GL view's upload, say).
    void frameRendered(qint64 decodedAtNs);
    void videoItemFailed(QObject *item);
};

} // namespace rtc
