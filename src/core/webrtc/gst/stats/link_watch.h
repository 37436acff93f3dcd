// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <atomic>
#include <memory>

namespace gstx {

// Notices a path on which nothing arrives any more. webrtcbin's ICE agent runs no consent checks:
// a pulled cable leaves it "connected" for about 45 s, and a picture frozen that long looks like
// a live one. So every packet that reaches one of the pipeline's ICE sources is time-stamped
// here, and each RTP session sends its reports at least every half second: even a sender, which
// hears nothing from its peer but reports, then hears it several times a second.
class LinkWatch
{
public:
    // How long a path may stay silent before it counts as lost.
    static constexpr gint64 quietAfterUs = 2 * G_USEC_PER_SEC;

    // Watches the transports and RTP sessions that `pipeline` gets from now on.
    explicit LinkWatch(GstElement *pipeline);

    // The connection came up: the silence is measured from now at the earliest.
    void markAlive();
    // Nothing arrived for quietAfterUs since markAlive() or the latest packet.
    bool quiet() const;

private:
    struct Activity
    {
        std::atomic<gint64> lastUs{0}; // monotonic time of the latest packet or markAlive()
    };
    static void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data);
    static GstPadProbeReturn onPacket(GstPad *, GstPadProbeInfo *, gpointer data);

    // Shared with the pipeline's signal handler and the pad probes, which may outlive us.
    std::shared_ptr<Activity> _activity = std::make_shared<Activity>();
};

} // namespace gstx
