// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/protocol/receiver_trust.h"
#include "core/webrtc/sending_connection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;
namespace rtc {
class Engine;
}

// One share: from the start press until it ends. It owns the signaling client and the media
// connection of the share, carries the connection's offer and candidates to the receiver and the
// receiver's answer and candidates back, follows the client's events and the media's health, and
// says where
// the share is through its state and a reason code; the words are the screen's. A signaling blip
// while the media still flows changes nothing; media that is lost on the way (a dropped link) is
// resumed on its own, with a fresh client and connection, for as long as the resume window lasts.
class SharingSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Connecting,     // opening the signaling connection
        Authenticating, // proving the PIN or the token
        Capturing,      // paired; the capture, the offer and the media link are being made
        Live,           // the media link to the receiver stands
        Reconnecting,   // the media was lost; a fresh connection is being made
        Ended,          // stopped, refused or failed; nothing is held any more
    };
    Q_ENUM(State)

    // Why the share is where it is: one value for each situation that the sender's screen tells
    // apart. The first ones go with the states above; the others say why a share ended.
    enum class Reason {
        Connecting,
        ConnectingWithToken, // the login is a stored trust token, not a PIN
        Authenticating,
        Paired,  // the capture is being made
        Linking, // the offer is out; the media link is being made
        Live,
        LiveWithoutMicrophone, // the microphone asked for could not be opened
        Reconnecting,
        Stopped, // stop(): the user's doing
        // The receiver did not answer the offer in time, or the link did not stand in time
        // after its answer (its UDP is blocked, say).
        NoAnswer,
        NoLink,
        // The server's refusals and the client's verdicts on the receiver ("error" reasons).
        BadPin,
        BadToken,
        RoomFull,
        RateLimited,
        ReceiverGone,
        PinMismatch,
        ReceiverChanged,
        ReceiverUnverified,
        VersionMismatch,
        Unreachable, // also: lost media that could not be resumed within the window
        OfferRefused,
        UnknownError, // an error that names no reason
        OtherError,   // a reason of no known meaning; detail() holds it as sent
        // The capture: nothing chosen in the desktop's dialog, no screen sharing service, or
        // another failure (detail() holds the engine's words, maybe none).
        CaptureCancelled,
        CaptureUnavailable,
        CaptureFailed,
        // The media pipeline stopped for good (an encoder, a capture the desktop took back);
        // detail() holds the media's reason, in English.
        MediaStopped,
    };
    Q_ENUM(Reason)

    struct Request
    {
        QString address; // trimmed, as typed; the key of the trust token
        QString name;
        QString pin; // a placeholder when a token does the login
        std::optional<QString> token;
        // The stored entry as a whole: a version-2 one pins the receiver's certificate.
        ReceiverTrust trust;
        QUrl uri;
        SignalingClient::Timing clientTiming;
        rtc::Engine *engine = nullptr; // the process's engine unless set
        // How long lost media is tried again before the share ends.
        std::chrono::milliseconds resumeWindow = std::chrono::seconds(30);
        // How long the receiver has to answer the offer once it is out, and the link to stand
        // once the answer is in (ICE and DTLS on a LAN take well under a second; a link that
        // needs longer has its UDP blocked).
        std::chrono::milliseconds answerDeadline = std::chrono::seconds(10);
        std::chrono::milliseconds connectDeadline = std::chrono::seconds(15);
    };

    // What the capture takes; asked when it starts. A capture built ahead of the pairing is built
    // again at the pairing if the choice changed meanwhile: choices made while connecting count.
    using CaptureChoice = std::function<CaptureRequest()>;

    SharingSession(Request request, CaptureChoice choice, QObject *parent = nullptr);
    // Ends the share if it is still running (see stop()).
    ~SharingSession() override;

    // Makes the client and the media connection and connects; the outcome shows in the signals.
    void start();
    // Ends the share: closes the client and disposes the media connection in the background.
    // Emits nothing; the state reads Ended and the reason Stopped at once.
    void stop();

    State state() const { return _state; }
    Reason reason() const { return _reason; }
    // What goes with OtherError, CaptureFailed and MediaStopped; empty otherwise.
    QString detail() const { return _detail; }
    bool hasMicrophone() const { return _hasMicrophone; }
    const QString &address() const { return _request.address; }
    SignalingClient *client() const { return _client; }
    SendingConnection *manager() const { return _manager; }

    // The live switches. They hold while the share runs: a resumed connection starts with them.
    void setSystemAudioEnabled(bool enabled);
    void setMicrophoneEnabled(bool enabled);

    // The code of an "error" reason as the server or the client names it: OtherError for one of
    // no known meaning, UnknownError for none.
    static Reason reasonOfError(const QString &reason);
    // A reason with which a share ends on its own: everything after Stopped.
    static bool isFailure(Reason reason) { return reason > Reason::Stopped; }

Q_SIGNALS:
    void stateChanged(SharingSession::State state);
    // The reason or its detail changed; after stateChanged when both change.
    void reasonChanged(SharingSession::Reason reason);
    void hasMicrophoneChanged();
    // The receiver issued a trust token for the address with the pairing (with pairing version 2,
    // together with the certificate it authenticated).
    void tokenIssued(const ReceiverTrust &trust);
    // The receiver refused the token the share logged in with: it is stale.
    void tokenRejected();
    // Whoever answered at the address showed another certificate than the stored entry pins.
    void receiverChanged();
    // The share ended on its own (a refusal, an unreachable receiver, a capture that failed,
    // media lost for good); reason() and detail() already say why.
    void failed(SharingSession::Reason reason);
    // The monitor made for the share now has the receiver's screen size.
    void screenFitted(QSize size);
    // The receiver said what its screen is (in its answer): a later share's monitor can be made
    // at that size from the start.
    void receiverScreenTold(QSize size);

private:
    void _makeConnection(bool freshClient);
    void _releaseManager();
    void _releaseAll();
    void _onClientState(SignalingClient::State state);
    void _onPaired(const QString &token);
    void _captureAhead();
    void _captureForPairing();
    QCoro::Task<> _capture(QPointer<SendingConnection> manager);
    void _finishCapture();
    QCoro::Task<> _onMessage(SignalMessage message);
    void _onError(const QString &reason);
    void _onMediaFailed(QPointer<SendingConnection> manager, const QString &reason);
    void _onConnectionState(QPointer<SendingConnection> manager, const QString &state);
    // The offer is out (or the capture finished): now the link has to stand in time.
    void _awaitLink();
    void _goLive();
    // The link did not stand in time, or failed before it ever stood: `reason` says which.
    void _linkNotMade(Reason reason);
    void _resume();
    void _fail(Reason reason, const QString &detail = {});
    void _set(State state, Reason reason, const QString &detail = {});
    void _setHasMicrophone(bool has);

    Request _request;
    CaptureChoice _choice;
    QPointer<SignalingClient> _client;
    QPointer<SendingConnection> _manager;
    QPointer<SendingConnection> _capturedBy; // the manager whose capture has been started
    CaptureRequest _capturedWith;            // what that capture was asked for
    QSize _receiverScreen; // as the receiver's last answer told; invalid until one did
    // How that capture ended, kept while it waits for the pairing: no failure when it
    // succeeded, else its code and the engine's words.
    struct CaptureOutcome
    {
        std::optional<Reason> failure;
        QString what;
    };
    std::optional<CaptureOutcome> _captured;
    State _state = State::Connecting;
    Reason _reason = Reason::Connecting;
    QString _detail;
    bool _hasMicrophone = false;
    bool _systemAudioEnabled = true;
    bool _microphoneEnabled = true;
    // The manager's connection state as last reported; empty until the engine says one.
    QString _connectionState;
    QTimer *_resumeDeadline = nullptr;
    QTimer *_linkDeadline = nullptr; // the answer's, then the connection's
    bool _answered = false;          // the receiver's answer is applied to this connection
    // What Live will be (without the microphone, say); set once this connection's capture is
    // done, empty until then.
    std::optional<Reason> _liveReason;
};
