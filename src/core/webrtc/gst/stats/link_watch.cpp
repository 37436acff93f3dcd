// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stats/link_watch.h"

#include <cstring>

namespace gstx {

namespace {

// Reports twice a second instead of every five: a few hundred bytes a second.
constexpr guint64 rtcpInterval = 500 * GST_MSECOND;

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
        g_object_set(element, "rtcp-min-interval", rtcpInterval, nullptr);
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
