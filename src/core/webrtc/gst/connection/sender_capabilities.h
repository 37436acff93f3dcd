// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_types.h"

namespace gstx {

// What the engine can send of `kind` ("audio" or "video"), as a browser lists it: H.264 in the
// constrained baseline profile that our encoders produce (when one is installed), Opus in stereo.
rtc::RTCRtpCapabilities senderCapabilities(const QString &kind);

} // namespace gstx
