// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <initializer_list>
#include <memory>

// One owning holder per GStreamer handle type, so that every reference we take is released
// exactly once, on every path (exceptions included).
namespace gstx {

template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const
    {
        if (p)
            Free(p);
    }
};

inline void unrefObject(GstObject *o)
{
    gst_object_unref(o);
}
template <typename T> struct ObjectDeleter
{
    void operator()(T *p) const
    {
        if (p)
            gst_object_unref(p);
    }
};
template <typename T> struct GObjectDeleter
{
    void operator()(T *p) const
    {
        if (p)
            g_object_unref(p);
    }
};

// GstObject subclasses (elements, pads, buses): gst_object_unref.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectDeleter<T>>;
// Plain GObjects (the ICE agent's NiceAgent, transceivers): g_object_unref.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

inline void freeCaps(GstCaps *c)
{
    gst_caps_unref(c);
}
inline void freeSample(GstSample *s)
{
    gst_sample_unref(s);
}
inline void freeString(gchar *s)
{
    g_free(s);
}
inline void freeError(GError *e)
{
    g_error_free(e);
}
inline void freeSdp(GstSDPMessage *m)
{
    gst_sdp_message_free(m);
}

using ElementPtr = ObjectPtr<GstElement>;
using PadPtr = ObjectPtr<GstPad>;
using BusPtr = ObjectPtr<GstBus>;
using CapsPtr = std::unique_ptr<GstCaps, Deleter<GstCaps, freeCaps>>;
using SamplePtr = std::unique_ptr<GstSample, Deleter<GstSample, freeSample>>;
using StructurePtr = std::shared_ptr<GstStructure>;
using StringPtr = std::unique_ptr<gchar, Deleter<gchar, freeString>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, freeError>>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, Deleter<GstSDPMessage, freeSdp>>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription,
                    Deleter<GstWebRTCSessionDescription, gst_webrtc_session_description_free>>;

// Takes ownership of a new element (sinking its floating reference); null if the factory is
// missing.
inline ElementPtr makeElement(const char *factory, const char *name = nullptr)
{
    GstElement *e = gst_element_factory_make(factory, name);
    return ElementPtr(e ? GST_ELEMENT(gst_object_ref_sink(e)) : nullptr);
}

// Loads the plug-ins that hold these elements without making any: the dynamic loader takes a
// while over a plug-in and the libraries behind it, which the first element would wait for.
inline void loadPlugins(std::initializer_list<const char *> factories)
{
    for (const char *name : factories) {
        ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        if (!factory)
            continue; // a missing element is reported where it is needed
        ObjectPtr<GstPluginFeature> loaded(
            gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
    }
}

inline StructurePtr copyStructure(const GstStructure *s)
{
    return s ? StructurePtr(gst_structure_copy(s), gst_structure_free) : nullptr;
}

} // namespace gstx
