// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_rtp_sender.h"
#include "core/webrtc/gst/stream/gst_send_chain.h"

namespace gstx {

// The sender of one local track: its parameters are applied to the track's encoding branch.
class GstRtpSender : public rtc::RTCRtpSender
{
public:
    GstRtpSender(rtc::MediaStreamTrackPtr track, std::shared_ptr<SendChain> chain);

    std::shared_ptr<rtc::MediaStreamTrack> track() const override { return _track; }
    rtc::RTCRtpParameters parameters() const override { return _parameters; }
    // Bit rate: the encoder starts at maxBitrate and moves between minBitrate and maxBitrate with
    // the loss the receiver reports (webrtcbin has no bandwidth estimator; see RateController). maxFramerate caps the frames encoded;
    // scaleResolutionDownBy shrinks the picture; "maintain-framerate" shrinks it further while the
    // encoder cannot keep up. Throws on a change in the number of encodings.
    QCoro::Task<> setParameters(rtc::RTCRtpParameters parameters) override;

    SendChain &chain() const { return *_chain; }

private:
    rtc::MediaStreamTrackPtr _track;
    std::shared_ptr<SendChain> _chain;
    rtc::RTCRtpParameters _parameters;
};

} // namespace gstx
