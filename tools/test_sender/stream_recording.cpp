// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "stream_recording.h"

#include "core/webrtc/gst/base/gst_ptr.h"
#include "stamp_pattern.h"

#include <atomic>
#include <cstdio>
#include <gst/video/video.h>

namespace {

// Encodes the stamped test picture once to an H.264 file. A non-live videotestsrc feeds a
// capsfilter named "raw", then x264, then byte-stream caps and a filesink. A buffer probe on
// "raw"'s src pad stamps each raw frame before it reaches the encoder. recordStream then blocks on
// the bus until end of stream or an error. The stamp times are taken while recording, as frames
// are produced as fast as the encoder accepts them. The counter is per recording and starts at 0.
struct Stamper
{
    GstVideoInfo info{};
    std::uint32_t counter = 0;
};

GstPadProbeReturn stampFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *stamper = static_cast<Stamper *>(data);
    // The writable buffer may be a copy, so it replaces the one in the probe info; if mapping
    // fails, the frame is encoded unstamped.
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &stamper->info, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    StampPattern::paintLuma(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height,
                            {StampPattern::nowMicros(), stamper->counter++});
    // U and V of I420 are subsampled by 2 in each direction, with one byte per sample.
    for (int plane = 1; plane < 3; ++plane)
        StampPattern::neutraliseChroma(
            static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane), width, height, 2, 2, 1);
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

} // namespace

// num-buffers is fps × seconds: at 30 fps for 5 s, the source ends after 150 frames and sends end
// of stream. key-int-max equal to fps gives a keyframe every fps frames, which is one per second.
bool recordStream(const QString &path, int width, int height, int fps, int seconds,
                  int bitrateKbps)
{
    // Not live: encoded as fast as the machine goes, then done.
    const QString description =
        QStringLiteral(
            "videotestsrc is-live=false num-buffers=%1 pattern=smpte horizontal-speed=4 "
            "! capsfilter name=raw caps=\"video/x-raw,format=I420,width=%2,height=%3,"
            "framerate=%4/1\" "
            "! x264enc tune=zerolatency speed-preset=ultrafast bitrate=%5 key-int-max=%4 "
            "bframes=0 threads=2 "
            "! capsfilter caps=\"video/x-h264,profile=constrained-baseline,"
            "stream-format=byte-stream,alignment=au\" "
            "! filesink name=file")
            .arg(fps * seconds)
            .arg(width)
            .arg(height)
            .arg(fps)
            .arg(bitrateKbps);
    GError *raw = nullptr;
    GstElement *parsed = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    if (!parsed || error) {
        std::fprintf(stderr, "test-sender: cannot record: %s\n", error ? error->message : "?");
        return false;
    }
    // gst_object_ref_sink takes the floating reference, so the ElementPtr owns the pipeline.
    gstx::ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
    gstx::ElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    // Setting the location as a property keeps the path out of the parsed description, so spaces
    // or quotes in it cannot break the parse.
    g_object_set(file.get(), "location", path.toUtf8().constData(), nullptr);
    gstx::ElementPtr rawCaps(gst_bin_get_by_name(GST_BIN(pipeline.get()), "raw"));
    gstx::PadPtr pad(gst_element_get_static_pad(rawCaps.get(), "src"));
    auto *stamper = new Stamper;
    gst_video_info_set_format(&stamper->info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, stampFrame, stamper,
                      [](gpointer data) { delete static_cast<Stamper *>(data); });

    // The call waits without limit; it ends after the last of the num-buffers frames reaches the
    // sink, or on the first error.
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    gstx::BusPtr bus(gst_element_get_bus(pipeline.get()));
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus.get(), GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Only end of stream counts as success; the error text is printed and freed.
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message && !ok) {
        GError *failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "test-sender: recording failed: %s\n",
                     failure ? failure->message : "?");
        g_clear_error(&failure);
    }
    if (message)
        gst_message_unref(message);
    // The pipeline goes to NULL before its last reference is released, which shuts the elements
    // down and closes the file.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}
