// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stats/receiver_reports.h"

#include <algorithm>
#include <gst/rtp/gstrtcpbuffer.h>
#include <memory>

namespace gstx {

namespace {

// One report block is 24 bytes on the wire: SSRC, fraction and cumulative lost, highest sequence,
// jitter, LSR and DLSR.
constexpr guint reportBlockBytes = 24;

// This is the probe's destroy notify. It deletes the heap copy of the shared pointer that watch()
// handed over and so ends the probe's share of ownership.
void freeReports(gpointer data)
{
    delete static_cast<std::shared_ptr<ReceiverReports> *>(data);
}

// Handles both single buffers and buffer lists. Every buffer is passed on unchanged, whatever
// read() returns.
GstPadProbeReturn onRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &reports = *static_cast<std::shared_ptr<ReceiverReports> *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        reports->read(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            reports->read(gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void ReceiverReports::watch(GstPad *rtcpSink, const std::shared_ptr<ReceiverReports> &self)
{
    // A heap copy of `self` goes with the probe, so the object lives at least as long as the probe
    // does.
    gst_pad_add_probe(rtcpSink,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onRtcp, new std::shared_ptr<ReceiverReports>(self), freeReports);
}

bool ReceiverReports::read(GstBuffer *buffer)
{
    // The reduced check also accepts reduced-size RTCP, which has no SR or RR at its head.
    if (!buffer || !gst_rtcp_buffer_validate_reduced(buffer))
        return false;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return false;
    // The time is taken once, so every block read from one buffer gets the same receivedUs.
    const gint64 now = g_get_monotonic_time();
    QMutexLocker lock(&_mutex);
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR)
            continue;
        // The count is the header's claim; the length says what is there. GStreamer fills
        // nothing for a block past the packet's end, which would read as a block about SSRC 0.
        const guint bytes = (guint(gst_rtcp_packet_get_length(&packet)) + 1) * 4;
        // Blocks follow the 8-byte header and sender SSRC; an SR adds 20 bytes of sender info,
        // giving 28.
        const guint blocksStart = type == GST_RTCP_TYPE_SR ? 28 : 8;
        // Example: an RR with length field 7 holds (7+1)*4 = 32 bytes, and (32-8)/24 = 1 block. A
        // count of 3 in its header is then cut to 1.
        const guint held = bytes > blocksStart ? (bytes - blocksStart) / reportBlockBytes : 0;
        const guint count = std::min(gst_rtcp_packet_get_rb_count(&packet), held);
        for (guint i = 0; i < count; ++i) {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr,
                                   &dlsr);
            // Blocks about SSRCs outside _own are dropped. A later block about the same SSRC
            // replaces the earlier one. A fraction byte of 64 becomes 0.25.
            if (_own.contains(ssrc))
                _blocks.insert(ssrc, Block{fraction / 256.0, lost, highest, jitter, now});
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return true;
}

// Replaces the list and prunes every block whose SSRC left it. Before the first call _own is
// empty, so read() stores nothing.
void ReceiverReports::setOwnStreams(const QList<quint32> &ssrcs)
{
    QMutexLocker lock(&_mutex);
    _own = ssrcs;
    _blocks.removeIf([&](const auto &entry) { return !_own.contains(entry.key()); });
}

qsizetype ReceiverReports::streamCount() const
{
    QMutexLocker lock(&_mutex);
    return _blocks.size();
}

// Returns a copy taken under the lock, or nullopt when no block about `ssrc` is held.
std::optional<ReceiverReports::Block> ReceiverReports::latest(quint32 ssrc) const
{
    QMutexLocker lock(&_mutex);
    const auto it = _blocks.constFind(ssrc);
    if (it == _blocks.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace gstx
