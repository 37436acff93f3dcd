// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/receiver_trust.h"
#include "core/protocol/signal_message.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ClientPairingV2;
class QSslError;
class QTimer;
class QWebSocket;

// The sender's end of the signaling protocol: opens a WebSocket to a receiver's server, answers its
// challenge with a stored trust token or a PIN proof, reconnects on its own with a growing delay,
// holds outgoing messages until the receiver has accepted it, and reports what happens through
// its signals.
//
// Failures never reach the caller as exceptions; they arrive as signals: `stateChanged` on every
// announced change, `errorReceived` for the server's refusals and for the client's own
// "connection-failed". Signals are emitted directly, so a slot that calls close() takes effect
// before the client's next step (a "connection-failed" slot that closes stops the retry).
class SignalingClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl serverUri READ serverUri CONSTANT)

public:
    // Where the client stands with its receiver. The order carries no meaning.
    enum class State { Disconnected, Connecting, Authenticating, Paired, Failed };
    Q_ENUM(State)

    static constexpr quint16 defaultPort = 8788;
    // Far above any real session description; Qt's own default is about 2 GiB, which would let a
    // hostile receiver make the sender buffer that much.
    static constexpr qint64 maxIncomingMessageSize = 1024 * 1024;

    // How long things take. The defaults are the product's; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds openTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds retryBase = std::chrono::milliseconds(500);
        std::chrono::milliseconds retryCap = std::chrono::seconds(8);
    };

    // Pairing version 1, the PIN proof that browsers speak too: `pin` is only used when there
    // is no `trustToken`. Does not connect.
    SignalingClient(QString name, QString pin, QUrl serverUri, std::optional<QString> trustToken,
                    QObject *parent = nullptr);
    // Pairing version 2, what the application speaks: always over TLS (wss), SPAKE2 over the PIN
    // with proof both ways, or the stored `trust` proved by challenge and response. A version-2
    // `trust` pins the receiver's certificate: another one ends the client with
    // "receiver-changed". There is no falling back to version 1. Does not connect.
    SignalingClient(QString name, QString pin, QUrl serverUri, ReceiverTrust trust,
                    QObject *parent = nullptr);
    ~SignalingClient() override;

    void setTiming(const Timing &timing) { _timing = timing; }

    // One opening attempt; completes when it has succeeded or failed, and never throws: the
    // outcome shows in the signals. Does nothing once closed. Completes even if the client is
    // destroyed meanwhile.
    QCoro::Task<> open();
    // Sends at once while paired, else queues until the next "paired".
    void send(const SignalMessage &message);
    // Ends the client for good: no more reconnection, the socket is closed. Announces nothing at
    // once: the state reads Disconnected (or stays Failed) right away, and `stateChanged` follows
    // from a later turn of the loop, once the connection has really ended.
    void close();

    State state() const { return _state; }
    // The trust token that the receiver issued with "paired" after a PIN login (version 2: the
    // token both sides derived from the pairing).
    const std::optional<QString> &issuedToken() const { return _issuedToken; }
    int protocolVersion() const { return _version; }
    // Version 2, once paired: what to keep for this receiver (the token and the certificate
    // fingerprint that the pairing authenticated). Empty before, and with version 1.
    const ReceiverTrust &receiverTrust() const;
    const QUrl &serverUri() const { return _serverUri; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    // The delay of the retry that is waiting to run, if one is.
    std::optional<std::chrono::milliseconds> pendingRetryDelay() const;

    // ws(s)://host:port/ws?role=sender&name=<form-encoded name> for a receiver address given with
    // the http, https, ws or wss scheme. Version 2 always takes wss and adds "&v=2".
    static QUrl webSocketUrl(const QUrl &serverUri, const QString &name, int version = 1);
    // min(base * 2^attempts, cap).
    static std::chrono::milliseconds retryDelay(int attempts, const Timing &timing);

Q_SIGNALS:
    // Every announced change, including the Disconnected that follows close() on a later turn.
    void stateChanged(SignalingClient::State state);
    // The receiver accepted the client. `token` is the trust token issued after a PIN login
    // (empty after a token login); `senderId` is the id the receiver knows this sender by. The
    // messages queued before it have already gone out.
    void paired(const QString &token, const QString &senderId);
    // A refusal or other error from the server ("bad-pin", "room-full", "join-failed", ...;
    // "unknown" when it names none), or "connection-failed" when the receiver could not be
    // reached three times in a row. After a final refusal the state is already Failed.
    // Version 2 adds the client's own final verdicts on the receiver: "pin-mismatch" (no share
    // of the receiver confirms our PIN), "receiver-unverified" (it claimed success without
    // proving the PIN or the token), "receiver-changed" (not the pinned certificate) and
    // "version-mismatch" (it offered only version 1).
    void errorReceived(const QString &reason);
    // Every message that the receiver sent once it was accepted ("answer", "ice", ...), and
    // "paired" and "error" (after their own signals). Nothing else before the pairing: a peer
    // that has not proved itself yet has nothing to say to the media.
    void messageReceived(const SignalMessage &message);

private:
    struct Opening;

    std::shared_ptr<Opening> _open(const QUrl &url);
    void _openingFinished(const std::shared_ptr<Opening> &opening, bool opened);
    void _socketEnded(QWebSocket *socket);
    void _closeSocket(QWebSocket *socket);
    void _dropSocketsQuietly();
    void _handleMessage(QWebSocket *socket, const QString &text);
    void _handleChallenge(const SignalMessage &message);
    // False when the caller must stop: the "paired" was not believed (the client has failed
    // then), or a slot destroyed the client.
    [[nodiscard]] bool _handlePaired(const SignalMessage &message);
    void _onSslErrors(QWebSocket *socket, const QList<QSslError> &errors);
    // A final verdict of the client itself: Failed, closed, then reported.
    void _failLocally(const QString &reason);
    void _handleDisconnect();
    // False when a slot destroyed the client: the caller must not touch `this` any more.
    [[nodiscard]] bool _setState(State state);
    template <typename Emit> [[nodiscard]] bool _announce(const char *what, Emit &&emit);
    void _rawSend(const SignalMessage &message);

    QString _name;
    QString _pin;
    QUrl _serverUri;
    std::optional<QString> _trustToken;
    Timing _timing;

    QWebSocket *_socket = nullptr; // the open connection, owned as a child
    std::shared_ptr<Opening> _opening;
    State _state = State::Disconnected;
    std::optional<QString> _issuedToken;
    bool _closedByUser = false;
    int _reconnectAttempts = 0;
    QTimer *_reconnectTimer = nullptr;
    std::vector<SignalMessage> _pendingMessages;

    int _version = 1;
    // Pairing version 2's own handshake; none with version 1.
    std::unique_ptr<ClientPairingV2> _pairingV2;
};

using SignalingClientState = SignalingClient::State;
