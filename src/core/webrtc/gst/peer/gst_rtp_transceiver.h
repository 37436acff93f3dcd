// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_rtp_transceiver.h"
#include "core/webrtc/gst/peer/gst_rtp_sender.h"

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

} // namespace gstx
