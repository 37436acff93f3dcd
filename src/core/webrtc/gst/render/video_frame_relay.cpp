// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/render/video_frame_relay.h"

#include "core/webrtc/gst/render/colour_matrix.h"
#include "core/webrtc/gst/render/gl_video_view.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QVideoFrameFormat>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace gstx {

// The constructor is private, so every relay comes from here. Moving it to the application's
// thread makes the queued deliver calls posted by push run there. The move is made from the
// creating thread, which is where QObject::moveToThread must be called. Without an application
// object, the relay stays on the thread that made it.
std::shared_ptr<VideoFrameRelay> VideoFrameRelay::create()
{
    auto *relay = new VideoFrameRelay;
    if (auto *app = QCoreApplication::instance(); app && relay->thread() != app->thread())
        relay->moveToThread(app->thread());
    // Deleted on its own thread, whichever thread drops the last reference.
    return std::shared_ptr<VideoFrameRelay>(relay, [](VideoFrameRelay *r) { r->deleteLater(); });
}

namespace {

// This is process-wide and is only ever set, never cleared. It is read in applyTargetSize, so it
// reaches a chain only when that chain's filter is next set or its size or views change.
std::atomic<bool> rgbaPreferred{false};

// Looks only at the first structure of the sample's caps. A sample with no caps, or with empty
// caps, counts as not RGBA, so it is neither kept nor handed to GL views.
bool isRgba(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0)
                                                            : nullptr;
    return s && g_strcmp0(gst_structure_get_string(s, "format"), "RGBA") == 0;
}

} // namespace

// Runs through deleteLater on the relay's own thread. It drops the kept RGBA sample and frees the
// heap GWeakRef that setSizeFilter created lazily.
VideoFrameRelay::~VideoFrameRelay()
{
    if (_lastRgba)
        gst_sample_unref(_lastRgba);
    if (auto *weak = static_cast<GWeakRef *>(_sizeFilter)) {
        g_weak_ref_clear(weak);
        delete weak;
    }
}

void VideoFrameRelay::setTargetSize(QSize size)
{
    QMutexLocker lock(&_mutex);
    if (size == _target)
        return;
    _target = size;
    applyTargetSize();
}

// The weak reference is allocated on the first call and re-pointed on later ones; passing null
// empties it. The current target and format are applied at once, so a freshly built chain starts
// at the right size.
void VideoFrameRelay::setSizeFilter(GstElement *filter)
{
    QMutexLocker lock(&_mutex);
    if (!_sizeFilter) {
        auto *weak = new GWeakRef;
        g_weak_ref_init(weak, nullptr);
        _sizeFilter = weak;
    }
    g_weak_ref_set(static_cast<GWeakRef *>(_sizeFilter), filter);
    applyTargetSize();
}

// g_weak_ref_get hands back a strong reference or null. The strong reference is released at the
// end, once the caps are set.
void VideoFrameRelay::applyTargetSize()
{
    if (!_sizeFilter)
        return;
    // Null once the chain that held it is gone.
    auto *filter = static_cast<GstElement *>(g_weak_ref_get(static_cast<GWeakRef *>(_sizeFilter)));
    if (!filter)
        return;
    // Even sizes, so that the chroma planes of I420 stay whole; the scaler keeps the aspect
    // inside the box and passes a picture that already fits through untouched. RGBA for GL
    // views: the conversion runs once in the chain, with the stream's own colour matrix, and
    // glupload only copies it into a texture.
    const char *format = _glViews.empty() && !rgbaPreferred ? "I420" : "RGBA";
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
    // With an empty target, only the format is constrained and frames pass at their decoded size.
    if (!_target.isEmpty()) {
        gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        GValue range = G_VALUE_INIT;
        g_value_init(&range, GST_TYPE_INT_RANGE);
        // For example, a target of 1281x721 gives widths 2..1280 and heights 2..720 in steps of 2.
        // A 1x1 target becomes the single size 2x2.
        gst_value_set_int_range_step(&range, 2, std::max(2, _target.width() & ~1), 2);
        gst_caps_set_value(caps, "width", &range);
        gst_value_set_int_range_step(&range, 2, std::max(2, _target.height() & ~1), 2);
        gst_caps_set_value(caps, "height", &range);
        g_value_unset(&range);
    }
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(filter);
}

QSize VideoFrameRelay::decodedSize() const
{
    QMutexLocker lock(&_mutex);
    return _decoded;
}

void VideoFrameRelay::setDecodedSize(QSize size)
{
    QMutexLocker lock(&_mutex);
    _decoded = size;
}

void VideoFrameRelay::setCopiesFrames(bool copies)
{
    QMutexLocker lock(&_mutex);
    _copies = copies;
}

// Null and already-registered views are ignored. The newest RGBA sample goes to the joining view
// with a stamp of 0, and re-applying the caps switches the chain to RGBA.
void VideoFrameRelay::addGlView(const std::shared_ptr<GlVideoView> &view)
{
    QMutexLocker lock(&_mutex);
    if (!view || std::find(_glViews.begin(), _glViews.end(), view) != _glViews.end())
        return;
    _glViews.push_back(view);
    if (_lastRgba)
        view->push(_lastRgba, 0);
    applyTargetSize();
}

void VideoFrameRelay::removeGlView(const std::shared_ptr<GlVideoView> &view)
{
    QMutexLocker lock(&_mutex);
    const auto it = std::find(_glViews.begin(), _glViews.end(), view);
    if (it == _glViews.end())
        return;
    _glViews.erase(it);
    // Only the last view leaving releases the kept sample. It also re-applies the caps, which
    // returns the chain to I420 unless preferRgba was called.
    if (_glViews.empty()) {
        if (_lastRgba)
            gst_sample_unref(std::exchange(_lastRgba, nullptr));
        applyTargetSize();
    }
}

void VideoFrameRelay::preferRgba()
{
    rgbaPreferred = true;
}

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stamp is taken before the lock is held. The view list is copied under the mutex and pushed
// outside it, so a slow view does not block setTargetSize or the other locked calls. The sample
// gets one extra reference, owned by _lastRgba, and the previous kept sample is released.
void VideoFrameRelay::pushSample(GstSample *sample)
{
    const qint64 decodedAt = steadyNowNs();
    std::vector<std::shared_ptr<GlVideoView>> views;
    bool copies = true;
    {
        QMutexLocker lock(&_mutex);
        copies = _copies;
        // A frame still in I420 just after the first GL view joined is not theirs to draw.
        if (!_glViews.empty() && isRgba(sample)) {
            views = _glViews;
            gst_sample_ref(sample);
            if (_lastRgba)
                gst_sample_unref(_lastRgba);
            _lastRgba = sample;
        }
    }
    for (const auto &view : views)
        view->push(sample, decodedAt);
    views.clear();
    // With copying off, an invalid frame still goes through push, so the main thread hears of
    // every frame.
    push(copies ? videoFrameFromSample(sample) : QVideoFrame(), decodedAt);
}

void VideoFrameRelay::push(QVideoFrame frame, qint64 decodedAtNs)
{
    QMutexLocker lock(&_mutex);
    _latest = std::move(frame);
    _latestDecodedAt = decodedAtNs;
    // This coalesces frames: at most one deliver is queued at a time. For example, three pushes
    // before the main thread runs yield a single deliver carrying the third frame and its stamp.
    if (_posted)
        return;
    _posted = true;
    QMetaObject::invokeMethod(this, &VideoFrameRelay::deliver, Qt::QueuedConnection);
}

void VideoFrameRelay::deliver()
{
    QVideoFrame frame;
    qint64 decodedAt = 0;
    {
        QMutexLocker lock(&_mutex);
        frame = std::move(_latest);
        _latest = QVideoFrame();
        decodedAt = _latestDecodedAt;
        _posted = false;
    }
    Q_EMIT frameReady(frame, decodedAt);
}

namespace {

// Copies the three I420 planes row by row. Component sizes make the chroma planes half-size; for
// example, 640x480 gives 640x480, 320x240 and 320x240. Each row is clipped to the destination
// stride.
void copyPlanes(const GstVideoFrame &in, QVideoFrame &out)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&in, plane);
        const int inStride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, plane);
        const int outStride = out.bytesPerLine(plane);
        const int rowBytes = std::min(GST_VIDEO_FRAME_COMP_WIDTH(&in, plane), outStride);
        const auto *src = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&in, plane));
        uchar *dst = out.bits(plane);
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + y * outStride, src + y * inStride, rowBytes);
    }
}

// Copies a single plane of 4 bytes per pixel. If either mapping fails, the result is an invalid
// frame. The PTS is converted from nanoseconds to microseconds for Qt's start time.
QVideoFrame rgbaFrame(GstVideoInfo &info, GstBuffer *buffer)
{
    GstVideoFrame in;
    if (!gst_video_frame_map(&in, &info, buffer, GST_MAP_READ))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_RGBA8888));
    if (frame.map(QVideoFrame::WriteOnly)) {
        const int inStride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0);
        const int outStride = frame.bytesPerLine(0);
        const auto *src = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.bits(0) + y * outStride, src + y * inStride,
                        size_t(std::min(width * 4, outStride)));
        frame.unmap();
        if (GST_BUFFER_PTS_IS_VALID(buffer))
            frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / 1000));
    } else {
        frame = QVideoFrame();
    }
    gst_video_frame_unmap(&in);
    return frame;
}

} // namespace

QVideoFrame videoFrameFromSample(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // Missing caps or buffer, or caps that are not video, give an invalid frame.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA)
        return rgbaFrame(info, buffer);
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return {};
    GstVideoFrame in;
    if (!gst_video_frame_map(&in, &info, buffer, GST_MAP_READ))
        return {};
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    QVideoFrameFormat format(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)),
                             QVideoFrameFormat::Format_YUV420P);
    // The frame is tagged BT.601 in every case. The BT.709 branch below goes through
    // copyBt709AsBt601 with both stride sets, the frame size and the range.
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(full ? QVideoFrameFormat::ColorRange_Full
                              : QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (frame.map(QVideoFrame::WriteOnly)) {
        // Anything not tagged BT.709 is drawn as BT.601, the matrix of most untagged streams.
        if (info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709) {
            I420Planes from, to;
            for (int plane = 0; plane < 3; ++plane) {
                from.data[plane] = static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&in, plane));
                from.stride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&in, plane);
                to.data[plane] = frame.bits(plane);
                to.stride[plane] = frame.bytesPerLine(plane);
            }
            copyBt709AsBt601(from, to, format.frameSize(), full);
        } else {
            copyPlanes(in, frame);
        }
        frame.unmap();
    } else {
        frame = QVideoFrame();
    }
    gst_video_frame_unmap(&in);
    // The start time is set only on a valid frame; a failed map has already replaced the frame
    // with an invalid one.
    if (frame.isValid() && GST_BUFFER_PTS_IS_VALID(buffer))
        frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / 1000));
    return frame;
}

} // namespace gstx
