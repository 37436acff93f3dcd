// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_types.h"
#include "core/webrtc/gst/base/gst_ptr.h"

namespace gstx {

// What the engine can send of `kind` ("audio" or "video"), as a browser lists it: H.264 in the
// constrained baseline profile that our encoders produce (when one is installed), Opus in stereo.
rtc::RTCRtpCapabilities senderCapabilities(const QString &kind);

// The RTP caps of `codecs` for a line of `kind`, payload types counted from `firstPayloadType`
// (the one the branch sends). The profile's level is left to the stream: it follows the picture
// size, and webrtcbin takes it from the payloader. Throws WebRtcError on a codec we cannot send.
CapsPtr codecPreferenceCaps(const QString &kind,
                            const std::vector<rtc::RTCRtpCodecCapability> &codecs,
                            int firstPayloadType);

} // namespace gstx
