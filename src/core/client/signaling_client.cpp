// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/client/signaling_client.h"

#include "core/client/client_log.h"
#include "core/client/client_pairing_v2.h"
#include "core/protocol/pairing_v2.h"
#include "core/protocol/pin_proof.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>
#include <coroutine>
#include <exception>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcClient, "glimmora.client")

using namespace std::chrono_literals;

// One attempt to open the WebSocket. It outlives the client when needed, so that an `open()`
// that is still awaited completes even if the client is destroyed in the meantime.
struct SignalingClient::Opening
{
    QWebSocket *socket = nullptr;
    QTimer *deadline = nullptr;
    bool done = false;
    std::coroutine_handle<> waiter;

    // Waits until the opening has succeeded or failed. Holds the opening by a shared pointer,
    // since the coroutine machinery is free to copy an awaiter. Await it as a named variable,
    // never as a temporary: g++ 12 destroys an aggregate awaiter temporary twice, which would
    // release the opening once too often while the socket's handlers still hold it.
    struct Done
    {
        std::shared_ptr<Opening> opening;
        bool await_ready() const noexcept { return opening->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { opening->waiter = handle; }
        void await_resume() const noexcept {}
    };

    void finish()
    {
        done = true;
        if (auto handle = std::exchange(waiter, {})) {
            // Resumed from the event loop, never from inside the client's own handlers, so that
            // what the awaiting caller does next cannot pull the ground from under them.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

namespace {

const QStringList &fatalReasons()
{
    static const QStringList reasons = {QStringLiteral("bad-pin"), QStringLiteral("bad-token"),
                                        QStringLiteral("room-full"),
                                        QStringLiteral("rate-limited")};
    return reasons;
}

// application/x-www-form-urlencoded: a space becomes '+', everything but the RFC 3986 unreserved
// characters is percent-encoded from its UTF-8 bytes.
QByteArray formEncode(const QString &text)
{
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out += char(byte);
        } else if (byte == ' ') {
            out += '+';
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

} // namespace

template <typename Raise> bool SignalingClient::_announce(const char *what, Raise &&raise)
{
    QPointer<SignalingClient> self(this);
    // Slots are not meant to throw, but one that does (a handler choking on a malformed answer)
    // must not unwind through the socket's event handling into the event loop, nor leave the
    // client half-way through a step. The signal's later slots are skipped; the client goes on.
    try {
        raise();
    } catch (const std::exception &e) {
        qCWarning(lcClient) << "A slot of" << what << "threw:" << e.what();
    } catch (...) {
        qCWarning(lcClient) << "A slot of" << what << "threw";
    }
    return !self.isNull();
}

SignalingClient::SignalingClient(QString name, QString pin, QUrl serverUri,
                                 std::optional<QString> trustToken, QObject *parent)
    : QObject(parent), _name(std::move(name)), _pin(std::move(pin)),
      _serverUri(std::move(serverUri)), _trustToken(std::move(trustToken)),
      _reconnectTimer(new QTimer(this))
{
    _reconnectTimer->setSingleShot(true);
    QObject::connect(_reconnectTimer, &QTimer::timeout, this, [this] { open(); });
}

SignalingClient::SignalingClient(QString name, QString pin, QUrl serverUri, ReceiverTrust trust,
                                 QObject *parent)
    : SignalingClient(std::move(name), std::move(pin), std::move(serverUri), std::nullopt, parent)
{
    _version = PairingV2::version;
    _pairingV2 = std::make_unique<ClientPairingV2>(_name, _pin, std::move(trust));
}

SignalingClient::~SignalingClient()
{
    _closedByUser = true;
    // An open() still waiting on the opening completes from the event loop.
    if (_opening)
        _opening->finish();
    // A slot may destroy the client while one of its sockets is still inside a signal (a
    // message, its connection, its end): deleting that socket now would free it under its own
    // feet. Every socket, the one being closed included, is stopped here and deleted from the
    // event loop; the application holds it until then so that none is left behind at exit.
    for (QWebSocket *socket : findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect(this);
        socket->abort();
        socket->setParent(QCoreApplication::instance());
        socket->deleteLater();
    }
}

QUrl SignalingClient::webSocketUrl(const QUrl &serverUri, const QString &name, int version)
{
    const QString scheme = serverUri.scheme().toLower();
    const int port = serverUri.port();
    QUrl url;
    const bool tls = version >= PairingV2::version || scheme == u"https" || scheme == u"wss";
    url.setScheme(tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(serverUri.host());
    url.setPort(port > 0 && port != 80 ? port : defaultPort);
    url.setPath(QStringLiteral("/ws"));
    QByteArray query = "role=sender&name=" + formEncode(name);
    if (version >= PairingV2::version)
        query += "&v=" + QByteArray::number(version);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

std::chrono::milliseconds SignalingClient::retryDelay(int attempts, const Timing &timing)
{
    auto delay = timing.retryBase;
    for (int i = 0; i < attempts && delay < timing.retryCap; ++i)
        delay *= 2;
    return std::min(delay, timing.retryCap);
}

std::optional<std::chrono::milliseconds> SignalingClient::pendingRetryDelay() const
{
    if (!_reconnectTimer->isActive())
        return std::nullopt;
    return _reconnectTimer->intervalAsDuration();
}

QCoro::Task<> SignalingClient::open()
{
    if (_closedByUser)
        co_return;
    _reconnectTimer->stop();
    // A second call while connected or opening replaces the earlier connection.
    _dropSocketsQuietly();
    if (!_setState(State::Connecting) || _closedByUser)
        co_return;
    Opening::Done done{_open(webSocketUrl(_serverUri, _name, _version))};
    co_await done;
    // Nothing of the client is touched after the wait: it may be gone by now, and the opening's
    // outcome has already been announced through the signals.
}

std::shared_ptr<SignalingClient::Opening> SignalingClient::_open(const QUrl &url)
{
    auto opening = std::make_shared<Opening>();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Bounded like everything the server hears: Qt would otherwise buffer up to about 2 GiB of
    // whatever a receiver (or anything answering at its address) sends. Too much ends the
    // connection like any other drop.
    socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageSize);
    socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
    opening->socket = socket;
    opening->deadline = new QTimer(socket);
    opening->deadline->setSingleShot(true);
    _opening = opening;

    const auto failed = [this, opening] {
        if (!opening->done)
            _openingFinished(opening, false);
    };
    QObject::connect(socket, &QWebSocket::connected, this,
                     [this, opening] { _openingFinished(opening, true); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     failed);
    QObject::connect(opening->deadline, &QTimer::timeout, this, failed);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, opening] {
        if (opening->done)
            _socketEnded(socket);
        else
            _openingFinished(opening, false);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString &text) { _handleMessage(socket, text); });
    if (_pairingV2) {
        _pairingV2->connectionStarting();
        QObject::connect(
            socket, &QWebSocket::sslErrors, this,
            [this, socket](const QList<QSslError> &errors) { _onSslErrors(socket, errors); });
    }

    opening->deadline->start(_timing.openTimeout);
    qCDebug(lcClient) << "Opening" << url.toString();
    socket->open(url);
    return opening;
}

void SignalingClient::_openingFinished(const std::shared_ptr<Opening> &opening, bool opened)
{
    opening->finish();
    if (QTimer *deadline = std::exchange(opening->deadline, nullptr)) {
        deadline->stop();
        deadline->deleteLater();
    }
    if (_opening == opening)
        _opening.reset();
    QWebSocket *socket = opening->socket;

    if (_pairingV2 && _pairingV2->identityChanged() && !_closedByUser) {
        // Not the receiver we paired with: retrying would only meet the same certificate.
        qCWarning(lcClient) << "The receiver's certificate is not the one paired with";
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        _failLocally(QStringLiteral("receiver-changed"));
        return;
    }
    if (opened) {
        if (_closedByUser) {
            // Closed while the opening was under way: a closed client must not go on to pair.
            // Closing it now lets its end arrive like that of any socket closed by `close`.
            _closeSocket(socket);
            return;
        }
        _socket = socket;
        _reconnectAttempts = 0;
        (void)_setState(State::Authenticating);
        return;
    }

    qCDebug(lcClient) << "Opening failed:" << socket->errorString();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    // A client that the user closed has nothing to report any more.
    if (_reconnectAttempts >= 2 && !_closedByUser) {
        if (!_announce("errorReceived",
                       [&] { Q_EMIT errorReceived(QStringLiteral("connection-failed")); }))
            return;
    }
    _handleDisconnect();
}

void SignalingClient::_socketEnded(QWebSocket *socket)
{
    socket->disconnect(this);
    socket->deleteLater();
    if (socket == _socket)
        _socket = nullptr;
    _handleDisconnect();
}

void SignalingClient::_closeSocket(QWebSocket *socket)
{
    // Its end still reports "disconnected" (unless the client failed), but from a later turn of
    // the loop: Qt may end a socket inside close() itself, and close() announces nothing.
    socket->disconnect(this);
    QObject::connect(
        socket, &QWebSocket::disconnected, this,
        [this, socket] {
            socket->deleteLater();
            _handleDisconnect();
        },
        Qt::QueuedConnection);
    socket->close();
}

void SignalingClient::_dropSocketsQuietly()
{
    if (_opening) {
        auto opening = std::exchange(_opening, nullptr);
        opening->finish();
        opening->socket->disconnect(this);
        opening->socket->abort();
        opening->socket->deleteLater();
    }
    if (_socket) {
        QWebSocket *socket = std::exchange(_socket, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void SignalingClient::_handleMessage(QWebSocket *socket, const QString &text)
{
    // Frames still arriving on a socket that `close` let go are no longer the client's business.
    if (socket != _socket)
        return;
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;
    const MessageType type = message->messageType();
    // What version 2's handshake makes of a message: a reply to send, or a verdict to carry out.
    const auto follow = [this](const ClientPairingV2::Step &step) {
        if (!step.failure.isEmpty())
            return _failLocally(step.failure);
        if (step.reply)
            _rawSend(*step.reply);
    };

    if (type == MessageType::Challenge) {
        if (_pairingV2)
            follow(_pairingV2->onChallenge(*message, ClientPairingV2::sessionFingerprint(_socket)));
        else
            _handleChallenge(*message);
        return;
    }
    if (_pairingV2 && type == MessageType::Pake) {
        follow(_pairingV2->onShares(*message));
        return;
    }
    if (type == MessageType::Paired) {
        if (!_handlePaired(*message))
            return;
    } else if (type == MessageType::Error) {
        const QString reason = message->reason().value_or(QStringLiteral("unknown"));
        if (fatalReasons().contains(reason)) {
            if (!_setState(State::Failed))
                return;
            close();
        }
        if (!_announce("errorReceived", [&] { Q_EMIT errorReceived(reason); }))
            return;
    }
    // Before the receiver is accepted, only the handshake's own messages mean anything: an
    // "answer" or "ice" from a peer that has not proved the PIN (or its token) yet must not
    // reach the media.
    if (_state != State::Paired && type != MessageType::Paired && type != MessageType::Error) {
        qCDebug(lcClient) << "Ignoring" << message->type() << "before the pairing";
        return;
    }
    (void)_announce("messageReceived", [&] { Q_EMIT messageReceived(*message); });
}

bool SignalingClient::_handlePaired(const SignalMessage &message)
{
    std::optional<QString> issued;
    if (!_pairingV2) {
        issued = message.payloadText("token");
    } else {
        const ClientPairingV2::Step verdict = _pairingV2->onPaired(message);
        if (!verdict.failure.isEmpty()) {
            _failLocally(verdict.failure);
            return false;
        }
        issued = verdict.issuedToken;
    }
    if (issued)
        _issuedToken = issued;
    const QString token = issued.value_or(QString());
    if (!_setState(State::Paired))
        return false;
    // Queued messages go out before the "paired" slots run, in the order given.
    const auto queued = std::exchange(_pendingMessages, {});
    for (const SignalMessage &m : queued)
        _rawSend(m);
    const QString senderId = message.from().value_or(QString());
    return _announce("paired", [&] { Q_EMIT paired(token, senderId); });
}

void SignalingClient::_handleChallenge(const SignalMessage &message)
{
    std::optional<QString> salt;
    if (const auto &payload = message.payload(); payload && payload->is_object()) {
        if (const auto it = payload->find("salt"); it != payload->end() && !it->is_null()) {
            if (!it->is_string()) {
                qCWarning(lcClient) << "Challenge with a salt that is not text; not answered";
                return;
            }
            salt = QString::fromStdString(it->get<std::string>());
        }
    }
    // A stored token always wins over the PIN; the PIN is never tried after a rejected token.
    if (_trustToken) {
        _rawSend(SignalMessage(MessageType::Trust,
                               {.payload = Json{{"token", _trustToken->toStdString()}}}));
    } else if (salt) {
        const QString proof = PinProof::compute(_pin, *salt);
        _rawSend(
            SignalMessage(MessageType::Auth, {.payload = Json{{"proof", proof.toStdString()}}}));
    }
}

void SignalingClient::_failLocally(const QString &reason)
{
    qCInfo(lcClient) << "Giving up on the receiver:" << reason;
    if (_pairingV2)
        _pairingV2->abandon();
    if (!_setState(State::Failed))
        return;
    close();
    (void)_announce("errorReceived", [&] { Q_EMIT errorReceived(reason); });
}

void SignalingClient::_handleDisconnect()
{
    if (_state == State::Failed)
        return;
    if (!_setState(State::Disconnected) || _closedByUser)
        return;
    const auto delay = retryDelay(_reconnectAttempts, _timing);
    ++_reconnectAttempts;
    qCDebug(lcClient) << "Reconnecting in" << delay.count() << "ms";
    _reconnectTimer->start(delay);
}

void SignalingClient::send(const SignalMessage &message)
{
    if (_state == State::Paired && _socket && _socket->state() == QAbstractSocket::ConnectedState)
        _rawSend(message);
    else
        _pendingMessages.push_back(message);
}

const ReceiverTrust &SignalingClient::receiverTrust() const
{
    static const ReceiverTrust none;
    return _pairingV2 ? _pairingV2->receiverTrust() : none;
}

void SignalingClient::_onSslErrors(QWebSocket *socket, const QList<QSslError> &)
{
    // The certificate authority's verdict is set aside: the pairing judges the certificate.
    // Errors that are not ignored fail the handshake, like an unreachable receiver.
    if (_pairingV2 && _pairingV2->acceptCertificate(ClientPairingV2::sessionFingerprint(socket)))
        socket->ignoreSslErrors();
}

void SignalingClient::_rawSend(const SignalMessage &message)
{
    if (!_socket)
        return;
    // encode() does not throw, and a failed write only returns 0: both are dropped silently.
    _socket->sendTextMessage(QString::fromStdString(message.encode()));
}

void SignalingClient::close()
{
    _closedByUser = true;
    _reconnectTimer->stop();
    // The end of the socket, or of the opening under way, announces the change when it comes.
    const bool endPending = _socket || _opening;
    if (_socket)
        _closeSocket(std::exchange(_socket, nullptr));
    if (_state == State::Failed || _state == State::Disconnected)
        return;
    _state = State::Disconnected;
    if (!endPending) {
        // Closed from a Connecting slot before any socket existed: nothing will end, so the
        // change is announced from a later turn here, lest a view keep showing Connecting.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_state == State::Disconnected)
                    (void)_announce("stateChanged", [&] { Q_EMIT stateChanged(_state); });
            },
            Qt::QueuedConnection);
    }
}

bool SignalingClient::_setState(State state)
{
    _state = state;
    qCDebug(lcClient) << "State" << state;
    return _announce("stateChanged", [&] { Q_EMIT stateChanged(state); });
}
