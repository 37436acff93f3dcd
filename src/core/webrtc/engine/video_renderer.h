#pragma once

#include "core/webrtc/engine/media_stream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSize>

class QVideoSink;

namespace rtc {

// Shows the first video track of a stream. Any number of views (a QML VideoOutput's videoSink)
// may show the same renderer at once; each gets every frame.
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
    // The size, in device pixels, at which the view of `sink` draws the picture (empty: not
    // known). A renderer may hand out frames scaled down to the largest of its views' sizes;
    // videoSize() stays the size as decoded.
    Q_INVOKABLE virtual void setViewSize(QVideoSink *sink, QSize size)
    {
        Q_UNUSED(sink);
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
    // A frame was handed to the views (for tests and statistics).
    void frameRendered();
};

} // namespace rtc
