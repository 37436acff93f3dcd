// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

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

// The media lines of `sdp`; empty when the text is not a session description.
std::vector<SdpMediaLine> sdpMediaLines(const QString &sdp);

} // namespace gstx
