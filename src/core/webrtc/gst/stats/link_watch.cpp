// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stats/link_watch.h"

#include <cstring>

namespace gstx {

namespace {

// Reports twice a second instead of every five: a few hundred bytes a second.
constexpr guint64 rtcpInterval = 500 * GST_MSECOND;

// The share of the link RTCP may take, as a fixed figure (GStreamer reads one of 1 or more as
// the budget itself, in the bits its interval formula counts) instead of 5 % of an estimated
// session rate. A receiver's session estimates that rate once at its start, when nothing has
// arrived yet, and then only when something recomputes it: until then it spaces its RTCP about
// 0.75 s apart, and a lost packet's request (NACK), due within the jitter buffer's 100 ms, waits
// for the next report and expires. At 5 % loss, 1080p30, the sender heard of 5-15 % of the lost
// packets in the first seconds, in some runs for the whole run (4-10 packets sent again against
// 100-170 in the others). This is what 5 % of a 6 Mbit/s stream gives once estimated (reports
// about 10 ms apart at most, when feedback asks for them); the regular reports stay at
// rtcpInterval.
constexpr double rtcpBudget = 300000;

bool isFactory(GstElement *element, const char *name)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory && std::strcmp(GST_OBJECT_NAME(factory), name) == 0;
}

} // namespace

LinkWatch::LinkWatch(GstElement *pipeline)
{
    // The handler and each probe own a reference to the time stamp: they run on GStreamer's
    // threads and may do so until the pipeline is down, after this object is gone.
    g_signal_connect_data(
        pipeline, "deep-element-added", G_CALLBACK(&LinkWatch::onElementAdded),
        new std::shared_ptr<Activity>(_activity),
        [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Activity> *>(data); },
        GConnectFlags(0));
}

void LinkWatch::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    const auto &activity = *static_cast<std::shared_ptr<Activity> *>(data);
    if (isFactory(element, "rtpsession") &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "rtcp-min-interval")) {
        g_object_set(element, "rtcp-min-interval", rtcpInterval, "rtcp-fraction", rtcpBudget,
                     nullptr);
    } else if (isFactory(element, "nicesrc")) {
        PadPtr src(gst_element_get_static_pad(element, "src"));
        if (src) {
            gst_pad_add_probe(
                src.get(),
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                &LinkWatch::onPacket, new std::shared_ptr<Activity>(activity),
                [](gpointer d) { delete static_cast<std::shared_ptr<Activity> *>(d); });
        }
    }
}

GstPadProbeReturn LinkWatch::onPacket(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<std::shared_ptr<Activity> *>(data))->lastUs.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

void LinkWatch::markAlive()
{
    _activity->lastUs.store(g_get_monotonic_time());
}

bool LinkWatch::quiet() const
{
    const gint64 last = _activity->lastUs.load();
    return last > 0 && g_get_monotonic_time() - last > quietAfterUs;
}

} // namespace gstx
