#pragma once

#include <QMutex>
#include <QObject>
#include <QSize>
#include <QVideoFrame>
#include <memory>

struct _GstElement;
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
    ~VideoFrameRelay() override;

    // The largest size, in device pixels, that any view draws the picture at; empty: as
    // decoded. The chain scales frames down (never up) to fit inside it, keeping their aspect,
    // so that the copy to Qt, the upload and the colour conversion handle only the pixels that
    // are seen. Any thread.
    void setTargetSize(QSize size);
    // The capsfilter behind the chain's scaler that setTargetSize drives (the chain's build).
    void setSizeFilter(_GstElement *filter);
    // The picture's size as decoded, before any scaling; empty before the first frame.
    QSize decodedSize() const;
    void setDecodedSize(QSize size);

    // Any thread. Copies the sample's picture into a frame that Qt can show.
    void pushSample(_GstSample *sample);
    // Any thread.
    void push(QVideoFrame frame);

Q_SIGNALS:
    void frameReady(const QVideoFrame &frame);

private:
    VideoFrameRelay() = default;
    void deliver();

    void applyTargetSize(); // with _mutex held

    mutable QMutex _mutex;
    QVideoFrame _latest;
    bool _posted = false;
    QSize _target;
    QSize _decoded;
    // A weak reference (GWeakRef, on the heap) to the chain's size filter: the relay lives as long
    // as the renderer that shows it, and must not keep a torn-down pipeline's element alive.
    void *_sizeFilter = nullptr;

};

// A frame of the sample's picture (I420), or an invalid frame for anything else.
QVideoFrame videoFrameFromSample(_GstSample *sample);

} // namespace gstx
