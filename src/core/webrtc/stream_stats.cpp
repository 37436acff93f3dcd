// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/stream_stats.h"

#include <algorithm>

namespace {

// Returns the stream's media kind, or an empty string when nothing says so. It tries "kind", then
// "mediaType", then the type half of the codec's mimeType, then any frame counter, which means
// video. The codec is the subtype half of mimeType ("video/H264" gives "H264"), or the codec's
// encodingName when that half is empty.
QString kindOf(const rtc::RTCStatsReport &report, const rtc::RTCStats &stream, QString *codec)
{
    const rtc::RTCStats *codecStats = rtc::findStats(report, stream.text("codecId"));
    const QString mime = codecStats ? codecStats->text("mimeType") : QString();
    if (codec) {
        *codec = mime.section(QLatin1Char('/'), 1);
        if (codec->isEmpty() && codecStats)
            *codec = codecStats->text("encodingName");
    }
    QString kind = stream.text("kind");
    if (kind.isEmpty())
        kind = stream.text("mediaType");
    if (kind.isEmpty() && !mime.isEmpty())
        kind = mime.section(QLatin1Char('/'), 0, 0).toLower();
    if (kind.isEmpty() && (stream.has("frameWidth") || stream.has("framesDecoded") ||
                           stream.has("framesEncoded")))
        kind = QStringLiteral("video");
    return kind;
}

// Reads a number one object deep; 0 when the member is missing or not an object, or the value is
// missing or not a number.
double nested(const rtc::RTCStats &stats, const char *object, const char *name)
{
    const auto it = stats.members.find(object);
    if (it == stats.members.end() || !it->is_object())
        return 0;
    const auto value = it->find(name);
    return value != it->end() && value->is_number() ? value->get<double>() : 0;
}

} // namespace

VideoStreamStats VideoStreamStatsTracker::update(const rtc::RTCStatsReport &report)
{
    const bool inbound = _direction == VideoStreamStats::Direction::Inbound;
    const QString wanted = inbound ? QStringLiteral("inbound-rtp") : QStringLiteral("outbound-rtp");
    VideoStreamStats out;
    // The video stream that carries the most: a retransmission stream may look like video too.
    const rtc::RTCStats *stream = nullptr;
    const char *bytesName = inbound ? "bytesReceived" : "bytesSent";
    // Ties keep the earlier stream, since only a strictly larger byte count replaces it. The codec
    // is taken only from the stream that wins.
    for (const auto &s : report) {
        QString codec;
        if (s.type == wanted && kindOf(report, s, &codec) == QLatin1String("video") &&
            (!stream || s.number(bytesName) > stream->number(bytesName))) {
            stream = &s;
            out.codec = codec.toUpper();
        }
    }
    // Without a video stream the result stays invalid, and _previous is left as it was for the
    // next report.
    if (!stream)
        return out;
    out.valid = true;
    out.frameWidth = int(stream->number("frameWidth"));
    out.frameHeight = int(stream->number("frameHeight"));
    out.implementation = stream->text(inbound ? "decoderImplementation" : "encoderImplementation");
    out.nackCount = quint64(stream->number("nackCount"));
    out.pliCount = quint64(stream->number("pliCount"));

    Counters now;
    now.timestamp = stream->timestamp;
    now.bytes = stream->number(inbound ? "bytesReceived" : "bytesSent");
    now.frames = stream->number(inbound ? "framesDecoded" : "framesEncoded");
    now.decodeSeconds = stream->number("totalDecodeTime");
    now.packetsReceived = stream->number("packetsReceived");
    now.packetsLost = std::max(0.0, stream->number("packetsLost"));
    const double seconds = (now.timestamp - _previous.timestamp) / 1000.0;
    // Rates need an earlier report (its timestamp starts at -1) and more than 50 ms between the
    // two reports; otherwise they stay 0. Example: 1,000,000 then 1,250,000 bytes 1000 ms apart
    // gives 250,000 × 8 / 1 = 2,000,000 bit/s. A counter that went down counts as no change.
    const bool haveInterval = _previous.timestamp >= 0 && seconds > 0.05;
    if (haveInterval) {
        out.bitrate = std::max(0.0, now.bytes - _previous.bytes) * 8 / seconds;
        const double frames = std::max(0.0, now.frames - _previous.frames);
        out.framesPerSecond = frames / seconds;
        // Mean decode time per frame in the interval: 0.5 s of decoding over 30 frames gives about
        // 16.7 ms.
        if (inbound && frames > 0)
            out.decodeMs = std::max(0.0, now.decodeSeconds - _previous.decodeSeconds) * 1000 / frames;
        if (inbound) {
            const double received = std::max(0.0, now.packetsReceived - _previous.packetsReceived);
            const double lost = std::max(0.0, now.packetsLost - _previous.packetsLost);
            // Loss counts against all packets of the interval: 990 received and 10 lost gives 1%.
            // With no packets at all, the value stays empty.
            if (received + lost > 0)
                out.packetsLostPercent = 100 * lost / (received + lost);
        }
    }
    // This runs even when the interval was too short, so a report under 50 ms later becomes the
    // new baseline.
    _previous = now;
    out.frames = quint64(std::max(0.0, now.frames));

    if (inbound) {
        out.packetsLost = quint64(now.packetsLost);
        // The larger of the two counters is used, whichever of them the engine fills.
        out.retransmissions = quint64(std::max(stream->number("retransmittedPacketsReceived"),
                                               stream->number("packetsRepaired")));
        if (stream->has("jitterBufferLatency"))
            out.jitterBufferMs = stream->number("jitterBufferLatency") * 1000;
        // A one-way stream has no round trip of its own in RTCP; the jitter buffer times its
        // retransmission requests.
        const double rtxRtt = nested(*stream, "gstRtpjitterbufferStats", "rtxRtt");
        // rtxRtt divided by 1e6 gives milliseconds. A positive round trip from the remote report
        // replaces it.
        if (rtxRtt > 0)
            out.roundTripMs = rtxRtt / 1e6;
        if (const rtc::RTCStats *remote = rtc::findStats(report, stream->text("remoteId"));
            remote && remote->number("roundTripTime") > 0)
            out.roundTripMs = remote->number("roundTripTime") * 1000;
    } else {
        out.targetBitrate = stream->number("targetBitrate");
        out.scaleStep = int(stream->number("scaleStep"));
        out.scaleDownBy = stream->number("scaleResolutionDownBy", 1);
        out.retransmissions = quint64(stream->number("retransmittedPacketsSent"));
        if (const rtc::RTCStats *remote = rtc::findStats(report, stream->text("remoteId"))) {
            // fractionLost is a fraction, so 0.02 gives 2%. While the receiver has sent no report,
            // the value stays empty.
            if (remote->has("fractionLost"))
                out.packetsLostPercent = remote->number("fractionLost") * 100;
            if (remote->has("roundTripTime"))
                out.roundTripMs = remote->number("roundTripTime") * 1000;
        }
    }
    return out;
}
