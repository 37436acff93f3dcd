// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_stats.h"

#include <gst/gst.h>

namespace gstx {

// webrtcbin's "get-stats" reply as a W3C-shaped report: one entry per field of the reply, its
// type named as the W3C names it, its members renamed from GStreamer's "packets-lost" to
// "packetsLost". Nested GStreamer structures (the jitter buffer's and the RTP source's own
// figures) become nested objects under the same renaming.
rtc::RTCStatsReport statsReportFromStructure(const GstStructure *reply);

// "packets-lost" -> "packetsLost".
QString camelCase(const char *kebab);

} // namespace gstx
