// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/signal_message.h"
#include "core/webrtc/engine/engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class SignalingClient;

// One WebRTC connection between one sender and one receiver, with the local streams that feed it
// on the sending side. A receiver makes one per incoming offer and calls handleOffer(); answers
// and candidates leave through the caller's callbacks, never through a socket of its own. A
// sender makes one per sharing and calls startScreenCapture() once paired; its offer and
// candidates leave through its signaling client. Used once: dispose() ends it.
class WebRtcManager : public QObject
{
    Q_OBJECT

public:
    using CandidateCallback = std::function<void(const rtc::RTCIceCandidate &)>;
    using StreamCallback = std::function<void(const rtc::MediaStreamPtr &)>;

    // `engine` defaults to the process's installed engine.
    explicit WebRtcManager(SignalingClient *signalingClient = nullptr,
                           rtc::Engine *engine = nullptr, QObject *parent = nullptr);
    ~WebRtcManager() override;

    // The configuration of every connection: the STUN server (if one is set), unified plan.
    static rtc::RTCConfiguration configuration(const QString &stunServer);

    // Receiving side: answers an offer payload ({"sdp", "type"}). onCandidate gets each local
    // candidate; onRemoteStream gets the remote stream each time a track or stream arrives
    // (often the same stream again). Throws on a malformed payload or an engine failure; a
    // connection already made stays until dispose().
    QCoro::Task<rtc::RTCSessionDescription>
    handleOffer(glimmora::Json offer, CandidateCallback onCandidate, StreamCallback onRemoteStream);
    // Sending side: captures one monitor (`sourceId`, or the default screen when it names none)
    // at `fps`, with the computer's sound and the microphone as asked, offers them through the
    // signaling client and returns the display stream. Throws when no screen can be captured or
    // the connection cannot be set up; what was captured stays until dispose(). Once per
    // manager: a second call (a re-pairing of the same attempt) throws and touches nothing.
    // A microphone that cannot be opened leaves the share running without it: then
    // microphoneStream() is empty and microphoneError() says why.
    QCoro::Task<rtc::MediaStreamPtr> startScreenCapture(bool audio, bool microphone,
                                                        bool systemAudio, int fps,
                                                        std::optional<QString> sourceId);
    // Sending side: from holdSignaling() on, the offer and candidates wait in the manager until
    // releaseSignaling() sends them, in order, through the signaling client. For a connection
    // made ahead of the pairing: dropped unreleased, it has sent nothing.
    void holdSignaling() { _holdingSignals = true; }
    void releaseSignaling();
    // Sending side: mute or unmute one sound source live, without renegotiating. Each switch
    // acts on its own source's tracks only: the microphone never comes on with the system sound.
    void setMicrophoneEnabled(bool enabled);
    void setSystemAudioEnabled(bool enabled);
    // Sending side: applies the receiver's answer ({"sdp", "type"}); nothing without a connection.
    // Throws while the signaling is held: no offer has gone out to be answered.
    QCoro::Task<> handleAnswer(glimmora::Json answer);
    // A remote candidate ({"candidate", "sdpMid", "sdpMLineIndex"}); dropped without a connection,
    // refused (throws) while the signaling is held.
    QCoro::Task<> addCandidate(glimmora::Json payload);
    // Stops and releases the streams, closes and releases the connection. Never throws; the
    // first failure skips the remaining steps, and every field ends up empty at once. Completes
    // when the connection is really down. An operation still waiting when dispose() (or the
    // destructor) runs touches nothing of the manager afterwards: a connection it was still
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
    rtc::MediaStreamPtr displayStream() const { return _displayStream; }
    rtc::MediaStreamPtr systemAudioStream() const { return _systemAudioStream; }
    rtc::MediaStreamPtr microphoneStream() const { return _microphoneStream; }
    // Why the microphone asked for is not there; empty when it opened or was not asked for.
    QString microphoneError() const { return _microphoneError; }
    SignalingClient *signalingClient() const;

    // Opus is mono at a low rate unless the offer asks otherwise: declares stereo and up to
    // 192 kbit/s wherever the engine wrote the in-band FEC flag (the Opus format line).
    static QString withStereoOpus(QString sdp);

Q_SIGNALS:
    // The connection's state as the engine reports it ("new", "connecting", "connected",
    // "disconnected", "failed", "closed"); not after dispose().
    void connectionStateChanged(const QString &state);
    // The media stopped for good: the connection failed, stayed disconnected longer than the
    // disconnected timeout, or the media pipeline stopped (an encoder, the capture). Once per
    // manager, never after dispose(); `reason` is English, for the log.
    void mediaFailed(const QString &reason);

private:
    // What the capture steps of startScreenCapture() hand on.
    struct Captured
    {
        rtc::MediaStreamPtr display;
        rtc::MediaStreamPtr systemSound;
        rtc::MediaStreamPtr microphone;
        QString microphoneError;
        // Named, for the waits: g++ 12 cannot keep a braced list across a co_await.
        std::vector<rtc::MediaStreamPtr> streams() const
        {
            return {display, systemSound, microphone};
        }
    };

    rtc::Engine &engine() const;
    // Follows `pc`'s state and media errors into the two signals above.
    void _watchConnection(const rtc::RTCPeerConnectionPtr &pc);
    void _fail(const QString &reason);
    QCoro::Task<Captured> captureAll(rtc::Engine *engine, bool systemAudio, bool microphone,
                                     int fps, std::optional<QString> sourceId);
    QCoro::Task<rtc::MediaStreamPtr> captureScreen(rtc::Engine *engine, bool systemAudio, int fps,
                                                   std::optional<QString> sourceId);
    QCoro::Task<rtc::MediaStreamPtr> captureSystemSound(rtc::Engine *engine);
    QCoro::Task<rtc::MediaStreamPtr> captureMicrophone(rtc::Engine *engine, QString *error);
    QCoro::Task<rtc::RTCPeerConnectionPtr> connectTracks(rtc::Engine *engine);
    QCoro::Task<> tuneVideoEncoders(rtc::RTCPeerConnectionPtr pc, int fps);
    void sendCandidates(const rtc::RTCPeerConnectionPtr &pc);
    QCoro::Task<> preferH264(rtc::Engine *engine, rtc::RTCPeerConnectionPtr pc);
    QCoro::Task<rtc::RTCSessionDescription> makeOffer(rtc::RTCPeerConnectionPtr pc);
    void sendOffer(const rtc::RTCSessionDescription &offer);
    void _signal(const SignalMessage &message);

    rtc::RTCPeerConnectionPtr _peerConnection;
    rtc::MediaStreamPtr _displayStream;
    rtc::MediaStreamPtr _systemAudioStream;
    rtc::MediaStreamPtr _microphoneStream;
    QString _microphoneError;
    QPointer<SignalingClient> _signalingClient;
    rtc::Engine *_engine = nullptr;
    bool _captureStarted = false;
    bool _disposed = false;
    bool _failed = false;
    bool _capturing = false; // a display or user media request of ours is waiting
    bool _holdingSignals = false;
    std::vector<SignalMessage> _heldSignals;
    std::chrono::milliseconds _disconnectedTimeout = defaultDisconnectedTimeout;
    QTimer *_disconnectedTimer = nullptr;
};
