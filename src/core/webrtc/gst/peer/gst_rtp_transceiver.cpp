// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_rtp_transceiver.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/sdp/sender_capabilities.h"

namespace gstx {

using namespace rtc;

GstRtpTransceiver::GstRtpTransceiver(std::shared_ptr<GstRtpSender> sender)
    : _sender(std::move(sender))
{}

// No mid while the chain has no transceiver or its "mid" property is null; StringPtr frees the
// string g_object_get returns.
std::optional<QString> GstRtpTransceiver::mid() const
{
    GstWebRTCRTPTransceiver *t = _sender->chain().transceiver();
    if (!t)
        return std::nullopt;
    gchar *raw = nullptr;
    g_object_get(t, "mid", &raw, nullptr);
    StringPtr mid(raw);
    if (!mid)
        return std::nullopt;
    return QString::fromUtf8(mid.get());
}

QCoro::Task<> GstRtpTransceiver::setCodecPreferences(std::vector<RTCRtpCodecCapability> codecs)
{
    SendChain &chain = _sender->chain();
    GstWebRTCRTPTransceiver *t = chain.transceiver();
    if (!t)
        throw WebRtcError("the transceiver is gone");
    // An empty list sets codec-preferences to null on the transceiver.
    if (codecs.empty()) {
        g_object_set(t, "codec-preferences", nullptr, nullptr);
        co_return;
    }
    // Video and audio chains have separate payload type constants; the one for this chain's kind
    // goes to codecPreferenceCaps.
    const int first = chain.kind() == QLatin1String("video") ? SendChain::videoPayloadType
                                                             : SendChain::audioPayloadType;
    CapsPtr caps = codecPreferenceCaps(chain.kind(), codecs, first);
    g_object_set(t, "codec-preferences", caps.get(), nullptr);
}

} // namespace gstx
