// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_rtp_transceiver.h"
#include "core/webrtc/gst/connection/gst_rtp_sender.h"

namespace gstx {

// The media line of one local track: webrtcbin's transceiver and our sender for it.
class GstRtpTransceiver : public rtc::RTCRtpTransceiver
{
public:
    explicit GstRtpTransceiver(std::shared_ptr<GstRtpSender> sender);

    std::optional<QString> mid() const override;
    std::shared_ptr<rtc::RTCRtpSender> sender() const override { return _sender; }
    const std::shared_ptr<GstRtpSender> &gstSender() const { return _sender; }
    // Every codec must be one of the sender's capabilities for this kind (else WebRtcError, and
    // nothing changes); the first is the one the branch sends. An empty list restores the default.
    QCoro::Task<> setCodecPreferences(std::vector<rtc::RTCRtpCodecCapability> codecs) override;

private:
    std::shared_ptr<GstRtpSender> _sender;
};

// The RTP caps of `codecs` for a line of `kind`, payload types counted from `firstPayloadType`
// (the one the branch sends). The profile's level is left to the stream: it follows the picture
// size, and webrtcbin takes it from the payloader. Throws WebRtcError on a codec we cannot send.
CapsPtr codecPreferenceCaps(const QString &kind,
                            const std::vector<rtc::RTCRtpCodecCapability> &codecs,
                            int firstPayloadType);

} // namespace gstx
