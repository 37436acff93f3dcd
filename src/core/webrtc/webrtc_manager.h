// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/media_connection.h"

#include <QCoro/QCoroTask>
#include <cstddef>
#include <functional>

// The receiving end of one connection: a receiver makes one per incoming offer and calls
// handleOffer(); its answer is returned, and its candidates and the remote streams leave through
// the caller's callbacks. The sending end is SendingConnection.
class WebRtcManager : public MediaConnection
{
    Q_OBJECT

public:
    using CandidateCallback = std::function<void(const rtc::RTCIceCandidate &)>;
    using StreamCallback = std::function<void(const rtc::MediaStreamPtr &)>;

    // `engine` defaults to the process's installed engine.
    explicit WebRtcManager(rtc::Engine *engine = nullptr, QObject *parent = nullptr);
    // The same, as the receiving screens made it while one class served both directions (its
    // first argument named a signaling client, which receiving never used).
    WebRtcManager(std::nullptr_t, rtc::Engine *engine, QObject *parent = nullptr)
        : WebRtcManager(engine, parent)
    {}

    // Answers an offer payload ({"sdp", "type"}). onCandidate gets each local candidate;
    // onRemoteStream gets the remote stream each time a track or stream arrives (often the same
    // stream again). Throws on a malformed payload or an engine failure; a connection already
    // made stays until dispose().
    QCoro::Task<rtc::RTCSessionDescription>
    handleOffer(glimmora::Json offer, CandidateCallback onCandidate, StreamCallback onRemoteStream);
};
