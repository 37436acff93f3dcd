// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/sdp/sender_capabilities.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/encode/h264_encoder.h"

namespace gstx {

rtc::RTCRtpCapabilities senderCapabilities(const QString &kind)
{
    rtc::RTCRtpCapabilities capabilities;
    // Video lists H.264 only when H264Encoder::chosenFactory() returns a non-empty name; otherwise
    // the video list stays empty, so codecPreferenceCaps rejects every video codec it is given.
    if (kind == QLatin1String("video")) {
        if (!H264Encoder::chosenFactory().isEmpty()) {
            capabilities.codecs.push_back(
                {QStringLiteral("video/H264"), 90000, std::nullopt,
                 QStringLiteral(
                     "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f")});
        }
    } else if (kind == QLatin1String("audio")) {
        // Audio always lists Opus at 48000 Hz with two channels. Any kind other than "audio" or
        // "video" gets an empty list.
        capabilities.codecs.push_back(
            {QStringLiteral("audio/opus"), 48000, 2, QStringLiteral("minptime=10;useinbandfec=1")});
    }
    return capabilities;
}

namespace {

// A codec counts as sendable when one of senderCapabilities(kind) matches its MIME type, ignoring
// case, and its clock rate. Channels and fmtp are not compared, so "VIDEO/h264" at 90000 matches.
bool sendable(const QString &kind, const rtc::RTCRtpCodecCapability &codec)
{
    for (const auto &c : senderCapabilities(kind).codecs) {
        if (c.mimeType.compare(codec.mimeType, Qt::CaseInsensitive) == 0 &&
            c.clockRate == codec.clockRate)
            return true;
    }
    return false;
}

} // namespace

CapsPtr codecPreferenceCaps(const QString &kind,
                            const std::vector<rtc::RTCRtpCodecCapability> &codecs,
                            int firstPayloadType)
{
    // With no codecs the result is empty caps and nothing is thrown.
    CapsPtr caps(gst_caps_new_empty());
    int payloadType = firstPayloadType;
    for (const auto &codec : codecs) {
        if (!sendable(kind, codec))
            throw rtc::WebRtcError("the codec " + codec.mimeType.toStdString() +
                                   " is not among the sender's capabilities");
        // The encoding name is everything after the first '/', upper-cased: "video/H264" gives
        // "H264" and "audio/opus" gives "OPUS".
        const QString encoding = codec.mimeType.section(QLatin1Char('/'), 1).toUpper();
        GstStructure *s = gst_structure_new(
            "application/x-rtp", "media", G_TYPE_STRING, kind.toUtf8().constData(), "encoding-name",
            G_TYPE_STRING, encoding.toUtf8().constData(), "clock-rate", G_TYPE_INT, codec.clockRate,
            "payload", G_TYPE_INT, payloadType, nullptr);
        // encoding-params is set only for more than one channel. Opus with 2 gets "2"; an absent
        // count or 1 adds nothing.
        if (codec.channels && *codec.channels > 1)
            gst_structure_set(s, "encoding-params", G_TYPE_STRING,
                              QByteArray::number(*codec.channels).constData(), nullptr);
        // Each ';'-separated fmtp entry becomes a string field. "minptime=10;useinbandfec=1" gives
        // minptime="10" and useinbandfec="1". An entry without '=' gets an empty value.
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
        // The caps take ownership of s. Payload types go up by one per codec, so a first value of
        // 96 with two codecs gives 96 and 97.
        gst_caps_append_structure(caps.get(), s);
        // Leave room below the audio line's payload type.
        ++payloadType;
    }
    return caps;
}

} // namespace gstx
