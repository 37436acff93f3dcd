// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/media_connection.h"

#include <QCoro/QCoroTask>
#include <QSize>
#include <optional>
#include <variant>
#include <vector>

// What a share captures: read once, when its capture starts.
struct CaptureRequest
{
    bool systemAudio = true; // the computer's sound
    bool microphone = false;
    int fps = 30;
    // A monitor as the engine lists it; the default screen when none is named or it is gone.
    std::optional<QString> sourceId;
    // The size of a monitor made for the share (a source of type VirtualScreen): the receiver's
    // screen where it said what that is; invalid for the engine's default.
    QSize screenSize;
    bool operator==(const CaptureRequest &) const = default;
};

// The sending end of one connection: a sender makes one per share (and per resumption) and calls
// startScreenCapture() once paired. Its offer and candidates are emitted, in order, for the
// caller to route to the receiver; the receiver's answer and candidates come back through
// handleAnswer() and addCandidate().
class SendingConnection : public MediaConnection
{
    Q_OBJECT

public:
    // `engine` defaults to the process's installed engine.
    explicit SendingConnection(rtc::Engine *engine = nullptr, QObject *parent = nullptr);
    ~SendingConnection() override;

    // Captures one monitor at the asked rate, with the computer's sound and the microphone as
    // asked, makes the offer (emitted as offerReady) and returns the display stream. Throws when
    // no screen can be captured or the connection cannot be set up; what was captured stays until
    // dispose(). Once per connection: a second call (a re-pairing of the same attempt) throws and
    // touches nothing. A microphone that cannot be opened leaves the share running without it:
    // then microphoneStream() is empty and microphoneError() says why.
    QCoro::Task<rtc::MediaStreamPtr> startScreenCapture(CaptureRequest request);
    // From holdSignaling() on, the offer and candidates wait in the connection until
    // releaseSignaling() emits them, in order. For a connection made ahead of the pairing:
    // dropped unreleased, it has emitted nothing, and its capture never started.
    void holdSignaling() { _holdingSignals = true; }
    void releaseSignaling();
    // Mute or unmute one sound source live, without renegotiating. Each switch acts on its own
    // source's tracks only: the microphone never comes on with the system sound.
    void setMicrophoneEnabled(bool enabled);
    void setSystemAudioEnabled(bool enabled);
    // Gives a monitor made for the share `size` (the receiver's screen), with the capture
    // following it; false (and nothing changed) for any other screen, or where the desktop
    // cannot.
    QCoro::Task<bool> fitScreen(QSize size);
    // Applies the receiver's answer ({"sdp", "type"}); nothing without a connection. Throws while
    // the signaling is held: no offer has gone out to be answered.
    QCoro::Task<> handleAnswer(glimmora::Json answer);

    rtc::MediaStreamPtr displayStream() const { return _displayStream; }
    rtc::MediaStreamPtr systemAudioStream() const { return _systemAudioStream; }
    rtc::MediaStreamPtr microphoneStream() const { return _microphoneStream; }
    // Why the microphone asked for is not there; empty when it opened or was not asked for.
    QString microphoneError() const { return _microphoneError; }

    // Opus is mono at a low rate unless the offer asks otherwise: declares stereo and up to
    // 192 kbit/s wherever the engine wrote the in-band FEC flag (the Opus format line).
    static QString withStereoOpus(QString sdp);

Q_SIGNALS:
    // The offer is out of the connection: the caller sends it to the receiver, from within this
    // signal (the capture and the encoder start right after it, during the round trip).
    void offerReady(const rtc::RTCSessionDescription &offer);
    // A local candidate, after the offer; one without a candidate line ends the gathering.
    void candidateReady(const rtc::RTCIceCandidate &candidate);

protected:
    std::vector<rtc::MediaStreamPtr> _takeLocalMedia() override;
    void _checkRemote(const char *what) const override;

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
    using Outgoing = std::variant<rtc::RTCSessionDescription, rtc::RTCIceCandidate>;

    QCoro::Task<Captured> captureAll(rtc::Engine *engine, CaptureRequest request);
    QCoro::Task<rtc::MediaStreamPtr> captureScreen(rtc::Engine *engine, bool systemAudio, int fps,
                                                   std::optional<QString> sourceId,
                                                   QSize screenSize);
    QCoro::Task<rtc::MediaStreamPtr> captureSystemSound(rtc::Engine *engine);
    QCoro::Task<rtc::MediaStreamPtr> captureMicrophone(rtc::Engine *engine, QString *error);
    QCoro::Task<rtc::RTCPeerConnectionPtr> connectTracks(rtc::Engine *engine);
    QCoro::Task<> tuneVideoEncoders(rtc::RTCPeerConnectionPtr pc, int fps);
    void emitCandidates(const rtc::RTCPeerConnectionPtr &pc);
    QCoro::Task<> preferH264(rtc::Engine *engine, rtc::RTCPeerConnectionPtr pc);
    QCoro::Task<rtc::RTCSessionDescription> makeOffer(rtc::RTCPeerConnectionPtr pc);
    void _emit(const Outgoing &outgoing);

    rtc::MediaStreamPtr _displayStream;
    rtc::MediaStreamPtr _systemAudioStream;
    rtc::MediaStreamPtr _microphoneStream;
    QString _microphoneError;
    bool _captureStarted = false;
    bool _capturing = false; // a display or user media request of ours is waiting
    bool _holdingSignals = false;
    std::vector<Outgoing> _held;
};
