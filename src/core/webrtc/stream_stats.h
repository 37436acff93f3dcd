// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_stats.h"

#include <QString>
#include <optional>

// The video stream of one connection as a person would ask about it, from two statistics reports
// taken a moment apart: rates are over the time between them. One direction: what this side
// receives (a receiver's tile) or what it sends (a sender's live panel).
struct VideoStreamStats
{
    enum class Direction { Inbound, Outbound };

    bool valid = false; // a video stream of that direction was in the report
    int frameWidth = 0;
    int frameHeight = 0;
    double framesPerSecond = 0; // decoded (inbound) or encoded (outbound)
    quint64 frames = 0;         // decoded or encoded since the start
    double bitrate = 0;         // bit/s received or sent, payload and headers
    // Outbound: what the encoder aims at, and its name; the resolution step of
    // "maintain-framerate" (0 = as captured).
    double targetBitrate = 0;
    int scaleStep = 0;
    double scaleDownBy = 1;
    // Share of packets lost, in percent: measured here (inbound) or reported by the receiver
    // (outbound). Before a receiver report, none.
    std::optional<double> packetsLostPercent;
    quint64 packetsLost = 0;     // inbound: since the start
    quint64 retransmissions = 0; // packets repaired (inbound) or sent again (outbound), in all
    quint64 nackCount = 0;       // NACKs sent (inbound) or received (outbound)
    quint64 pliCount = 0;        // keyframe requests sent (inbound) or received (outbound)
    std::optional<double> roundTripMs;
    std::optional<double> jitterBufferMs; // inbound: the jitter buffer's latency
    std::optional<double> decodeMs;       // inbound: mean decode time per frame
    QString codec;                        // "H264", "VP8", ...
    QString implementation;               // the decoder or encoder element
};

// Turns successive reports into VideoStreamStats. Keeps the previous report's counters.
class VideoStreamStatsTracker
{
public:
    explicit VideoStreamStatsTracker(VideoStreamStats::Direction direction)
        : _direction(direction)
    {}

    VideoStreamStats update(const rtc::RTCStatsReport &report);

private:
    struct Counters
    {
        double timestamp = -1; // ms
        double bytes = 0;
        double frames = 0;
        double decodeSeconds = 0;
        double packetsReceived = 0;
        double packetsLost = 0;
    };

    VideoStreamStats::Direction _direction;
    Counters _previous;
};
