// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tone_source.h"

#include "core/webrtc/engine/webrtc_error.h"

gstx::ElementPtr makeToneSource()
{
    GError *error = nullptr;
    // The engine mutes a disabled track through the "gate" volume at the end of the bin.
    GstElement *bin = gst_parse_bin_from_description(
        "audiotestsrc is-live=true wave=sine freq=440 volume=0.05 "
        "! audio/x-raw,rate=48000,channels=2 ! audioconvert ! volume name=gate",
        TRUE, &error);
    if (!bin) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw rtc::WebRtcError("the test tone cannot be made: " + message);
    }
    return gstx::ElementPtr(GST_ELEMENT(gst_object_ref_sink(bin)));
}
