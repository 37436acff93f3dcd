#pragma once

#include "core/client/signaling_client_state.h"
#include "core/protocol/signal_message.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QWebSocket;

// The sender's end of the signaling protocol: opens a WebSocket to a receiver's server, answers its
// challenge with a stored trust token or a PIN proof, reconnects on its own with a growing delay,
// holds outgoing messages until the receiver has accepted it, and hands every incoming message to
// the listeners registered for its type.
//
// Failures never reach the caller as errors; they arrive as events: "_state" on every announced
// state change (the new state's name in `reason`), "error" for the server's refusals and for the
// client's own "connection-failed", and "*" after every event's own listeners.
class SignalingClient : public QObject
{
    Q_OBJECT

public:
    using Listener = std::function<void(const SignalMessage &)>;

    static constexpr quint16 defaultPort = 8788;

    // How long things take. The defaults are the product's; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds openTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds retryBase = std::chrono::milliseconds(500);
        std::chrono::milliseconds retryCap = std::chrono::seconds(8);
    };

    // `pin` is only used when there is no `trustToken`. Does not connect.
    SignalingClient(QString name, QString pin, QUrl serverUri, std::optional<QString> trustToken,
                    QObject *parent = nullptr);
    ~SignalingClient() override;

    void setTiming(const Timing &timing) { _timing = timing; }

    // One opening attempt; completes when it has succeeded or failed. Does nothing once closed.
    // Hides QObject::connect inside this class on purpose: the protocol's name wins here.
    QCoro::Task<> connect();
    // Sends at once while paired, else queues until the next "paired".
    void send(const SignalMessage &message);
    // Appends a listener for an event name ("paired", "_state", "*", ...); there is no removal.
    void on(const QString &event, Listener listener);
    // Ends the client for good: no more reconnection, the socket is closed.
    void close();

    SignalingClientState state() const { return _state; }
    // The trust token that the receiver issued with "paired" after a PIN login.
    const std::optional<QString> &issuedToken() const { return _issuedToken; }
    const QUrl &serverUri() const { return _serverUri; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    // The delay of the retry that is waiting to run, if one is.
    std::optional<std::chrono::milliseconds> pendingRetryDelay() const;

    // ws(s)://host:port/ws?role=sender&name=<form-encoded name> for a receiver address given with
    // the http, https, ws or wss scheme.
    static QUrl webSocketUrl(const QUrl &serverUri, const QString &name);
    // min(base * 2^attempts, cap).
    static std::chrono::milliseconds retryDelay(int attempts, const Timing &timing);

private:
    struct Opening;

    std::shared_ptr<Opening> _open(const QUrl &url);
    void _openingFinished(const std::shared_ptr<Opening> &opening, bool opened);
    void _socketEnded(QWebSocket *socket);
    void _closeSocket(QWebSocket *socket);
    void _dropSocketsQuietly();
    void _handleMessage(QWebSocket *socket, const QString &text);
    void _handleChallenge(const SignalMessage &message);
    void _handleDisconnect();
    // False when a listener destroyed the client: the caller must not touch `this` any more.
    [[nodiscard]] bool _setState(SignalingClientState state);
    [[nodiscard]] bool _emit(const QString &event, const SignalMessage &message);
    void _rawSend(const SignalMessage &message);

    QString _name;
    QString _pin;
    QUrl _serverUri;
    std::optional<QString> _trustToken;
    Timing _timing;

    QWebSocket *_socket = nullptr; // the open connection, owned as a child
    std::shared_ptr<Opening> _opening;
    SignalingClientState _state = SignalingClientState::disconnected;
    std::optional<QString> _issuedToken;
    bool _closedByUser = false;
    int _reconnectAttempts = 0;
    QTimer *_reconnectTimer = nullptr;
    std::map<QString, std::vector<Listener>> _listeners;
    std::vector<SignalMessage> _pendingMessages;
};
