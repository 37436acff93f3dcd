// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"
#include "core/webrtc/engine/engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <vector>

class QTimer;

// One WebRTC connection between one sender and one receiver, whichever way its media goes: what
// both directions share (the connection's health, its statistics, the peer's candidates, the
// end). WebRtcManager receives; SendingConnection captures and sends. Neither talks to a socket:
// what the peer must hear leaves through the caller. Used once: dispose() ends it.
class MediaConnection : public QObject
{
    Q_OBJECT

public:
    ~MediaConnection() override;

    // The configuration of every connection: the STUN server (if one is set), unified plan.
    static rtc::RTCConfiguration configuration(const QString &stunServer);
    // The signaling payloads of a description ({"sdp", "type"}) and of a candidate
    // ({"candidate", "sdpMid", "sdpMLineIndex"}, absent members null), as the peer reads them.
    static glimmora::Json descriptionPayload(const rtc::RTCSessionDescription &description);
    static glimmora::Json candidatePayload(const rtc::RTCIceCandidate &candidate);

    // A remote candidate ({"candidate", "sdpMid", "sdpMLineIndex"}); dropped without a connection,
    // refused (throws) while a sending connection holds its signaling.
    QCoro::Task<> addCandidate(glimmora::Json payload);
    // Stops and releases the streams, closes and releases the connection. Never throws; the
    // first failure skips the remaining steps, and every field ends up empty at once. Completes
    // when the connection is really down. An operation still waiting when dispose() (or the
    // destructor) runs touches nothing of the connection afterwards: a connection it was still
    // making is closed by it, and it fails.
    QCoro::Task<> dispose();
    bool isDisposed() const { return _disposed; }

    // How long the connection may stay "disconnected" before the media counts as lost.
    static constexpr std::chrono::milliseconds defaultDisconnectedTimeout{5000};
    void setDisconnectedTimeout(std::chrono::milliseconds timeout)
    {
        _disconnectedTimeout = timeout;
    }

    // The connection's statistics now (see rtc::RTCStats); empty without a connection.
    QCoro::Task<rtc::RTCStatsReport> getStats();

    rtc::RTCPeerConnectionPtr peerConnection() const { return _peerConnection; }

Q_SIGNALS:
    // The connection's state as the engine reports it ("new", "connecting", "connected",
    // "disconnected", "failed", "closed"); not after dispose().
    void connectionStateChanged(const QString &state);
    // The media stopped for good: the connection failed, stayed disconnected longer than the
    // disconnected timeout, or the media pipeline stopped (an encoder, the capture). Once per
    // connection, never after dispose(); `reason` is English, for the log.
    void mediaFailed(const QString &reason);

protected:
    // `engine` defaults to the process's installed engine.
    explicit MediaConnection(rtc::Engine *engine, QObject *parent);

    rtc::Engine &engine() const;
    // Follows `pc`'s state and media errors into the two signals above.
    void _watchConnection(const rtc::RTCPeerConnectionPtr &pc);
    // What dispose() releases besides the connection, taken at once (a sender's captured
    // streams); a capture still asking the user is called off here.
    virtual std::vector<rtc::MediaStreamPtr> _takeLocalMedia() { return {}; }
    // Throws when the peer has no business sending `what` now.
    virtual void _checkRemote(const char *what) const { Q_UNUSED(what) }

    rtc::RTCPeerConnectionPtr _peerConnection;
    rtc::Engine *_engine = nullptr;
    bool _disposed = false;

private:
    void _fail(const QString &reason);

    bool _failed = false;
    std::chrono::milliseconds _disconnectedTimeout = defaultDisconnectedTimeout;
    QTimer *_disconnectedTimer = nullptr;
};
