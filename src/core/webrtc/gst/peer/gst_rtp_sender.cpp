// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_rtp_sender.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"

namespace gstx {

using namespace rtc;

GstRtpSender::GstRtpSender(MediaStreamTrackPtr track, std::shared_ptr<SendChain> chain)
    : _track(std::move(track)), _chain(std::move(chain))
{
    // There is always exactly one encoding: setParameters rejects any other count, so
    // encodings.front() below always exists.
    _parameters.encodings.push_back(RTCRtpEncodingParameters{});
}

QCoro::Task<> GstRtpSender::setParameters(RTCRtpParameters parameters)
{
    if (parameters.encodings.size() != _parameters.encodings.size())
        throw WebRtcError("the number of encodings cannot change");
    const RTCRtpEncodingParameters &e = parameters.encodings.front();
    if (e.minBitrate && e.maxBitrate && *e.minBitrate > *e.maxBitrate)
        throw WebRtcError("minBitrate is above maxBitrate");
    if (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0)
        throw WebRtcError("scaleResolutionDownBy is below 1");
    // The bound that is missing is derived from the one given. With only minBitrate set, max
    // becomes the larger of it and defaultBitrate; with only maxBitrate, min becomes the smaller
    // of it and defaultMinBitrate, so min never exceeds max. With neither, the chain keeps its
    // earlier limits.
    if (e.maxBitrate || e.minBitrate) {
        const int max = e.maxBitrate.value_or(std::max(*e.minBitrate, SendChain::defaultBitrate));
        _chain->setBitrateLimits(e.minBitrate.value_or(std::min(max, SendChain::defaultMinBitrate)),
                                 max);
    }
    // Unlike the bit rates, a missing frame rate, scale or preference resets the chain (to 0, 1.0
    // and an empty string) rather than keeping an earlier value.
    _chain->setMaxFramerate(e.maxFramerate.value_or(0));
    _chain->setScaleDownBy(e.scaleResolutionDownBy.value_or(1.0));
    _chain->setDegradationPreference(parameters.degradationPreference.value_or(QString()));
    // Stored only after the checks at the top, so a call they reject changes neither the chain nor
    // the stored parameters.
    _parameters = std::move(parameters);
    qCDebug(lcWebRtc) << "Sender" << _track->kind() << "bit rate" << e.minBitrate.value_or(0) << "-"
                      << e.maxBitrate.value_or(0) << "frame rate" << e.maxFramerate.value_or(0)
                      << "degradation"
                      << _parameters.degradationPreference.value_or(QStringLiteral("default"));
    co_return;
}

} // namespace gstx
