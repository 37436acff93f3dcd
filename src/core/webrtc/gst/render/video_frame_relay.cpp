#include "core/webrtc/gst/render/video_frame_relay.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QVideoFrameFormat>
#include <cstring>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace gstx {

std::shared_ptr<VideoFrameRelay> VideoFrameRelay::create()
{
    auto *relay = new VideoFrameRelay;
    if (auto *app = QCoreApplication::instance(); app && relay->thread() != app->thread())
        relay->moveToThread(app->thread());
    // Deleted on its own thread, whichever thread drops the last reference.
    return std::shared_ptr<VideoFrameRelay>(relay, [](VideoFrameRelay *r) { r->deleteLater(); });
}

void VideoFrameRelay::pushSample(GstSample *sample)
{
    QVideoFrame frame = videoFrameFromSample(sample);
    if (frame.isValid())
        push(std::move(frame));
}

void VideoFrameRelay::push(QVideoFrame frame)
{
    QMutexLocker lock(&_mutex);
    _latest = std::move(frame);
    if (_posted)
        return;
    _posted = true;
    QMetaObject::invokeMethod(this, &VideoFrameRelay::deliver, Qt::QueuedConnection);
}

void VideoFrameRelay::deliver()
{
    QVideoFrame frame;
    {
        QMutexLocker lock(&_mutex);
        frame = std::move(_latest);
        _latest = QVideoFrame();
        _posted = false;
    }
    if (frame.isValid())
        Q_EMIT frameReady(frame);
}

QVideoFrame videoFrameFromSample(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return {};
    GstVideoFrame in;
    if (!gst_video_frame_map(&in, &info, buffer, GST_MAP_READ))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&in, plane);
            const int inStride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, plane);
            const int outStride = frame.bytesPerLine(plane);
            const int rowBytes = std::min(GST_VIDEO_FRAME_COMP_WIDTH(&in, plane), outStride);
            const auto *src = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&in, plane));
            uchar *dst = frame.bits(plane);
            for (int y = 0; y < rows; ++y)
                std::memcpy(dst + y * outStride, src + y * inStride, rowBytes);
        }
        frame.unmap();
    } else {
        frame = QVideoFrame();
    }
    gst_video_frame_unmap(&in);
    if (frame.isValid() && GST_BUFFER_PTS_IS_VALID(buffer))
        frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / 1000));
    return frame;
}

} // namespace gstx
