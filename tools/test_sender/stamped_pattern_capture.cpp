// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "stamped_pattern_capture.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "stamp_pattern.h"

#include <gst/video/video.h>

namespace {

// Makes a live test-pattern "screen" whose frames carry the benchmark stamp. makeSource builds a
// videotestsrc bin forced to I420 at the screen's size and puts a buffer probe on the bin's src
// pad. The probe paints the stamp into each raw frame as it leaves the bin. Each probe's Stamper
// holds a copy of the capture's shared counter, so numbering continues across every source made
// and framesStamped sees it even while the pipeline outlives the capture object. The probe owns
// its Stamper and deletes it through the destroy notify.
struct Stamper
{
    GstVideoInfo info{};
    std::shared_ptr<std::atomic<quint32>> counter;
};

// gst_buffer_make_writable may hand back a copy when the buffer is shared, so the result is stored
// back into the probe info; otherwise downstream would get the unstamped original. If mapping
// fails, the frame passes on without a stamp.
GstPadProbeReturn onRawFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *stamper = static_cast<Stamper *>(data);
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &stamper->info, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    // The stamp is the moment the picture leaves the source: what the receiver's latency is
    // counted from.
    const StampPattern::Stamp stamp{StampPattern::nowMicros(), stamper->counter->fetch_add(1)};
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    StampPattern::paintLuma(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height, stamp);
    // Planes 1 and 2 are I420's U and V, halved both ways with one byte per sample; greying them
    // under the band keeps the cells black and white over the coloured pattern.
    for (int plane = 1; plane < 3; ++plane)
        StampPattern::neutraliseChroma(
            static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane), width, height, 2, 2, 1);
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

} // namespace

StampedPatternCapture::StampedPatternCapture(int width, int height, QString pattern,
                                             int scrollSpeed)
    : _width(width), _height(height), _pattern(std::move(pattern)), _scrollSpeed(scrollSpeed)
{}

// A single primary screen at the origin; its geometry sets the caps width and height in
// makeSource.
std::vector<gstx::Screen> StampedPatternCapture::screens()
{
    gstx::Screen screen;
    screen.source = {QStringLiteral("screen:pattern"), QStringLiteral("Test picture"),
                     rtc::DesktopSource::Type::Screen};
    screen.geometry = QRect(0, 0, _width, _height);
    screen.primary = true;
    return {screen};
}

QCoro::Task<gstx::ElementPtr> StampedPatternCapture::makeSource(const gstx::Screen &screen,
                                                                int frameRate)
{
    // The caps here must match the I420 info the probe maps frames with, since both are built from
    // the same screen geometry.
    const QString description =
        QStringLiteral("videotestsrc is-live=true pattern=%1 horizontal-speed=%2 "
                       "! capsfilter caps=\"video/x-raw,format=I420,width=%3,height=%4,"
                       "framerate=%5/1\"")
            .arg(_pattern)
            .arg(_scrollSpeed)
            .arg(screen.geometry.width())
            .arg(screen.geometry.height())
            .arg(frameRate);
    GError *raw = nullptr;
    GstElement *bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &raw);
    gstx::ErrorPtr error(raw);
    // A parse error or a missing bin throws, and the pipeline description is included in the
    // message.
    if (!bin || error) {
        throw rtc::WebRtcError(
            "the test picture cannot be made: " + std::string(error ? error->message : "no bin") +
            " in " + description.toStdString());
    }
    gstx::ElementPtr owned(GST_ELEMENT(gst_object_ref_sink(bin)));
    gstx::PadPtr pad(gst_element_get_static_pad(owned.get(), "src"));
    // The probe takes ownership of the Stamper, and the destroy notify frees it when the probe
    // goes away. The pad reference is dropped at scope end while the probe stays on the pad.
    auto *stamper = new Stamper;
    stamper->counter = _counter;
    gst_video_info_set_format(&stamper->info, GST_VIDEO_FORMAT_I420, guint(screen.geometry.width()),
                              guint(screen.geometry.height()));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, onRawFrame, stamper,
                      [](gpointer data) { delete static_cast<Stamper *>(data); });
    co_return owned;
}
