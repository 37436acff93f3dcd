#pragma once

#include <QMutex>
#include <QObject>
#include <QVideoFrame>
#include <memory>

struct _GstSample;

namespace gstx {

// Carries decoded frames from a GStreamer streaming thread to the main thread. Only the newest
// frame is kept: when the main thread falls behind, older frames are dropped rather than queued,
// so the picture never lags behind what arrived.
class VideoFrameRelay : public QObject
{
    Q_OBJECT

public:
    // Lives on the main thread, whichever thread makes it.
    static std::shared_ptr<VideoFrameRelay> create();

    // Any thread. Copies the sample's picture into a frame that Qt can show.
    void pushSample(_GstSample *sample);
    // Any thread.
    void push(QVideoFrame frame);

Q_SIGNALS:
    void frameReady(const QVideoFrame &frame);

private:
    VideoFrameRelay() = default;
    void deliver();

    QMutex _mutex;
    QVideoFrame _latest;
    bool _posted = false;
};

// A frame of the sample's picture (I420), or an invalid frame for anything else.
QVideoFrame videoFrameFromSample(_GstSample *sample);

} // namespace gstx
