// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/base/trial_pipeline.h"

#include "core/webrtc/gst/base/gst_ptr.h"

namespace gstx {

bool runsToTheEnd(const QByteArray &description, GstClockTime timeout)
{
    GError *error = nullptr;
    GstElement *raw = gst_parse_launch(description.constData(), &error);
    // Both the error and the pipeline go into holders before the check, so each is freed on every
    // return; a pipeline that came with an error set is refused as well.
    ErrorPtr owned(error);
    ElementPtr pipeline(raw ? GST_ELEMENT(gst_object_ref_sink(raw)) : nullptr);
    if (!pipeline || owned)
        return false;
    bool ok = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        BusPtr bus(gst_element_get_bus(pipeline.get()));
        // Waits at most `timeout` for the first end-of-stream or error; null means the time ran
        // out, which counts as failure.
        GstMessage *message = gst_bus_timed_pop_filtered(
            bus.get(), timeout, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message)
            gst_message_unref(message);
    }
    // Runs on every path that got a pipeline, a failed start or a timeout included, before the
    // holder drops it.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}

} // namespace gstx
