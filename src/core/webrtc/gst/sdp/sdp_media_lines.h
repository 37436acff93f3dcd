// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QString>
#include <optional>
#include <vector>

namespace gstx {

// What a session description says about each of its media lines, in order.
struct SdpMediaLine
{
    QString kind; // "audio", "video", "application"
    QString mid;
    QString streamId; // from "a=msid:<stream> <track>"; empty when none or "-"
    QString trackId;
};

// `text` as a session description; null when it is not one. Empty text is refused here: GStreamer's
// parser treats it as a programming error (a GLib critical), while a peer may well send it.
SdpMessagePtr parseSdp(const QString &text);

// The media lines of `sdp`; empty when the text is not a session description.
std::vector<SdpMediaLine> sdpMediaLines(const QString &sdp);

} // namespace gstx
