// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QMutex>
#include <QObject>
#include <QSize>
#include <QVideoFrame>
#include <memory>
#include <vector>

struct _GstElement;
struct _GstSample;

namespace gstx {

class GlVideoView;

// Carries decoded frames from a GStreamer streaming thread to the views: as a QVideoFrame to the
// main thread, for QVideoSinks, and as they are to GL views, from the streaming thread itself.
// Only the newest frame is kept for the main thread: when it falls behind, older frames are
// dropped rather than queued, so the picture never lags behind what arrived.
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

    // Any thread. Hands the sample to the GL views, and copies its picture into a frame that Qt
    // can show when frames are wanted (setCopiesFrames).
    void pushSample(_GstSample *sample);
    // Any thread. `decodedAtNs`: see frameReady.
    void push(QVideoFrame frame, qint64 decodedAtNs = 0);

    // Whether pushSample copies frames for QVideoSinks (on until said otherwise). Without, the
    // main thread still hears of every frame, through an invalid one.
    void setCopiesFrames(bool copies);
    // GL views take RGBA: while there is one, the chain is asked for RGBA instead of I420 (which
    // QVideoSinks are then given as well). The newest RGBA sample goes to a view that joins.
    // In a process whose screens draw with GL views (preferRgba), every chain makes RGBA from its
    // first frame: a view that joins after the first frames must not wait for a later frame in
    // the new format (a still shared screen sends few) with nothing to show.
    void addGlView(const std::shared_ptr<GlVideoView> &view);
    void removeGlView(const std::shared_ptr<GlVideoView> &view);
    static void preferRgba();

Q_SIGNALS:
    // Invalid while frames are not copied. `decodedAtNs`: when the chain handed the sample over,
    // in ns of std::chrono::steady_clock.
    void frameReady(const QVideoFrame &frame, qint64 decodedAtNs);

private:
    VideoFrameRelay() = default;
    void deliver();

    void applyTargetSize(); // with _mutex held
    void post(QVideoFrame frame);

    mutable QMutex _mutex;
    QVideoFrame _latest;
    qint64 _latestDecodedAt = 0;
    bool _posted = false;
    bool _copies = true;
    std::vector<std::shared_ptr<GlVideoView>> _glViews;
    _GstSample *_lastRgba = nullptr; // for a GL view that joins
    QSize _target;
    QSize _decoded;
    // A weak reference (GWeakRef, on the heap) to the chain's size filter: the relay lives as long
    // as the renderer that shows it, and must not keep a torn-down pipeline's element alive.
    void *_sizeFilter = nullptr;

};

// Now, in ns of std::chrono::steady_clock: the clock of frameReady's and the views' stamps.
qint64 steadyNowNs();

// A frame of the sample's picture (I420 or RGBA), or an invalid frame for anything else.
QVideoFrame videoFrameFromSample(_GstSample *sample);

} // namespace gstx
