// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/connection/gst_rtp_transceiver.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/connection/sender_capabilities.h"

namespace gstx {

using namespace rtc;

namespace {

// Matches by MIME type (ignoring case) and clock rate only; channels and the fmtp line are not
// compared, so a codec whose parameters differ from the capability's still passes.
bool sendable(const QString &kind, const RTCRtpCodecCapability &codec)
{
    for (const auto &c : senderCapabilities(kind).codecs) {
        if (c.mimeType.compare(codec.mimeType, Qt::CaseInsensitive) == 0 &&
            c.clockRate == codec.clockRate)
            return true;
    }
    return false;
}

} // namespace

// Each codec becomes one structure of the caps, in list order. With firstPayloadType 96 and two
// codecs, they get payload types 96 and 97.
CapsPtr codecPreferenceCaps(const QString &kind, const std::vector<RTCRtpCodecCapability> &codecs,
                            int firstPayloadType)
{
    // Built as a local object and only returned whole, so a codec that throws partway leaves the
    // caller with nothing to apply.
    CapsPtr caps(gst_caps_new_empty());
    int payloadType = firstPayloadType;
    for (const auto &codec : codecs) {
        if (!sendable(kind, codec))
            throw WebRtcError("the codec " + codec.mimeType.toStdString() +
                              " is not among the sender's capabilities");
        // The part after the slash, upper-cased: "video/H264" gives "H264", "audio/opus" gives
        // "OPUS".
        const QString encoding = codec.mimeType.section(QLatin1Char('/'), 1).toUpper();
        GstStructure *s = gst_structure_new(
            "application/x-rtp", "media", G_TYPE_STRING, kind.toUtf8().constData(), "encoding-name",
            G_TYPE_STRING, encoding.toUtf8().constData(), "clock-rate", G_TYPE_INT, codec.clockRate,
            "payload", G_TYPE_INT, payloadType, nullptr);
        // Only for more than one channel: opus with 2 channels gets encoding-params "2". Mono or
        // no channel count leaves the field out.
        if (codec.channels && *codec.channels > 1)
            gst_structure_set(s, "encoding-params", G_TYPE_STRING,
                              QByteArray::number(*codec.channels).constData(), nullptr);
        // "packetization-mode=1;profile-level-id=42e01f" yields packetization-mode "1" as a string
        // field, and the level is skipped. A parameter without '=' becomes a field with an empty
        // value.
        const auto parameters =
            codec.sdpFmtpLine.value_or(QString()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &parameter : parameters) {
            const QString key = parameter.section(QLatin1Char('='), 0, 0).trimmed();
            const QString value = parameter.section(QLatin1Char('='), 1).trimmed();
            if (key.isEmpty() || key == QLatin1String("profile-level-id"))
                continue;
            gst_structure_set(s, key.toUtf8().constData(), G_TYPE_STRING,
                              value.toUtf8().constData(), nullptr);
        }
        gst_caps_append_structure(caps.get(), s);
        // Leave room below the audio line's payload type.
        ++payloadType;
    }
    return caps;
}

GstRtpTransceiver::GstRtpTransceiver(std::shared_ptr<GstRtpSender> sender)
    : _sender(std::move(sender))
{}

std::optional<QString> GstRtpTransceiver::mid() const
{
    // The sender's chain may have no webrtcbin transceiver yet, or no longer have one; then there
    // is no mid.
    GstWebRTCRTPTransceiver *t = _sender->chain().transceiver();
    if (!t)
        return std::nullopt;
    gchar *raw = nullptr;
    g_object_get(t, "mid", &raw, nullptr);
    // Takes ownership of the copy that g_object_get returned, and frees it on every return path.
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
    // Clearing the property lets webrtcbin go back to its own codec choice.
    if (codecs.empty()) {
        g_object_set(t, "codec-preferences", nullptr, nullptr);
        co_return;
    }
    const int first = chain.kind() == QLatin1String("video") ? SendChain::videoPayloadType
                                                             : SendChain::audioPayloadType;
    // Throws before touching the transceiver if any codec is not sendable.
    CapsPtr caps = codecPreferenceCaps(chain.kind(), codecs, first);
    g_object_set(t, "codec-preferences", caps.get(), nullptr);
}

} // namespace gstx
