// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/connection/sender_capabilities.h"

#include "core/webrtc/gst/encode/h264_encoder.h"

namespace gstx {

// Lists only what this process can send. Any kind other than "video" or "audio" gets an empty
// list, so every codec of it is rejected as not sendable.
rtc::RTCRtpCapabilities senderCapabilities(const QString &kind)
{
    rtc::RTCRtpCapabilities capabilities;
    if (kind == QLatin1String("video")) {
        // H264 is offered only when an encoder factory was found.
        if (!H264Encoder::chosenFactory().isEmpty()) {
            capabilities.codecs.push_back(
                {QStringLiteral("video/H264"), 90000, std::nullopt,
                 QStringLiteral(
                     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f")});
        }
    } else if (kind == QLatin1String("audio")) {
        // Opus is always offered for audio.
        capabilities.codecs.push_back(
            {QStringLiteral("audio/opus"), 48000, 2, QStringLiteral("minptime=10;useinbandfec=1")});
    }
    return capabilities;
}

} // namespace gstx
