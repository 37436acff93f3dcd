// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/protocol/receiver_trust.h"
#include "core/webrtc/webrtc_manager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;
namespace rtc {
class Engine;
}

// One share: from the start press until it ends. It owns the signaling client and the media
// connection of the share, follows the client's events and the media's health, and says what the
// screen is to show through its state and status. A signaling blip while the media still flows
// changes nothing; media that is lost on the way (a dropped link) is resumed on its own, with a
// fresh client and connection, for as long as the resume window lasts.
class SharingSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by SenderViewState")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // A microphone track is being sent: the live microphone switch has something to act on.
    Q_PROPERTY(bool hasMicrophone READ hasMicrophone NOTIFY hasMicrophoneChanged)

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

    // What the capture takes; read when it starts. A capture built ahead of the pairing is built
    // again at the pairing if the choice changed meanwhile: choices made while connecting count.
    struct Capture
    {
        bool systemAudio = true;
        bool microphone = false;
        int fps = 30;
        std::optional<QString> sourceId;
        bool operator==(const Capture &) const = default;
    };
    using CaptureChoice = std::function<Capture()>;

    SharingSession(Request request, CaptureChoice choice, QObject *parent = nullptr);
    // Ends the share if it is still running (see stop()).
    ~SharingSession() override;

    // Makes the client and the media connection and connects; the outcome shows in the signals.
    void start();
    // Ends the share: closes the client and disposes the media connection in the background.
    // Emits nothing; the state reads Ended at once.
    void stop();

    State state() const { return _state; }
    QString status() const { return _status; }
    bool hasMicrophone() const { return _hasMicrophone; }
    const QString &address() const { return _request.address; }
    SignalingClient *client() const { return _client; }
    WebRtcManager *manager() const { return _manager; }

    // The live switches. They hold while the share runs: a resumed connection starts with them.
    void setSystemAudioEnabled(bool enabled);
    void setMicrophoneEnabled(bool enabled);

    // The status text of an error reason; the reason itself when it has none of its own.
    static QString errorText(const QString &reason);
    // The status line for a capture that failed: `kind` is the engine error's kind.
    static QString captureFailureText(int kind, const QString &what);

Q_SIGNALS:
    void stateChanged(SharingSession::State state);
    void statusChanged(const QString &status);
    void hasMicrophoneChanged();
    // The receiver issued a trust token for the address with the pairing (with pairing version 2,
    // together with the certificate it authenticated).
    void tokenIssued(const ReceiverTrust &trust);
    // The receiver refused the token the share logged in with: it is stale.
    void tokenRejected();
    // Whoever answered at the address showed another certificate than the stored entry pins.
    void receiverChanged();
    // The share ended on its own (a refusal, an unreachable receiver, a capture that failed,
    // media lost for good); `status` already holds the text that says why.
    void failed(const QString &status);

private:
    void _makeConnection(bool freshClient);
    void _releaseManager();
    void _releaseAll();
    void _onClientState(SignalingClient::State state);
    void _onPaired(const QString &token);
    void _captureAhead();
    void _captureForPairing();
    QCoro::Task<> _capture(QPointer<WebRtcManager> manager);
    void _finishCapture();
    QCoro::Task<> _onMessage(SignalMessage message);
    void _onError(const QString &reason);
    void _onMediaFailed(QPointer<WebRtcManager> manager, const QString &reason);
    void _onConnectionState(QPointer<WebRtcManager> manager, const QString &state);
    // The offer is out (or the capture finished): now the link has to stand in time.
    void _awaitLink();
    void _goLive();
    // The link did not stand in time, or failed before it ever stood: `status` says why.
    void _linkNotMade(const QString &status);
    void _resume();
    void _fail(const QString &status);
    void _set(State state, const QString &status);
    void _setHasMicrophone(bool has);

    Request _request;
    CaptureChoice _choice;
    QPointer<SignalingClient> _client;
    QPointer<WebRtcManager> _manager;
    QPointer<WebRtcManager> _capturedBy; // the manager whose capture has been started
    Capture _capturedWith;               // what that capture was asked for
    // How that capture ended, kept while it waits for the pairing: the failure (empty when it
    // succeeded) and its kind (rtc::WebRtcError::Kind).
    struct CaptureOutcome
    {
        QString failure;
        int kind = 0;
    };
    std::optional<CaptureOutcome> _captured;
    State _state = State::Connecting;
    QString _status;
    bool _hasMicrophone = false;
    bool _systemAudioEnabled = true;
    bool _microphoneEnabled = true;
    // The manager's connection state as last reported; empty until the engine says one.
    QString _connectionState;
    QTimer *_resumeDeadline = nullptr;
    QTimer *_linkDeadline = nullptr; // the answer's, then the connection's
    bool _answered = false;          // the receiver's answer is applied to this connection
    // What Live will show (a microphone warning, say); set once this connection's capture is
    // done, empty until then.
    QString _liveStatus;
};
