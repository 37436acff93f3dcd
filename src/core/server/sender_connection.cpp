// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/sender_connection.h"

#include "core/protocol/pairing_v2.h"
#include "core/protocol/signal_message.h"
#include "core/server/receiver_connection.h"
#include "core/server/server_log.h"
#include "core/server/server_pairing_v1.h"
#include "core/server/server_pairing_v2.h"
#include "core/server/signaling_hub.h"
#include "core/server/signaling_socket.h"

using glimmora::Json;

void SenderConnection::accept(SignalingHub &hub, QObject *context, QWebSocket *socket,
                              Origin origin)
{
    // The socket deletes itself on disconnect, even when it is refused below, before any
    // connection object exists.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The limit is checked before any challenge goes out, so a blocked address gets only the
    // "rate-limited" error.
    if (!hub.rateLimiter().isAllowed(origin.address)) {
        qCInfo(lcServer) << "Refusing rate-limited sender" << origin.address;
        signalingSocket::send(
            socket, SignalMessage(MessageType::Error, {.reason = QStringLiteral("rate-limited")}));
        signalingSocket::close(socket);
        return;
    }
    auto sender = std::make_shared<SenderConnection>(hub, socket, std::move(origin));
    // The connection stays alive through the lambdas that _start connects, which capture it; no
    // owner is kept here.
    sender->_start(context);
}

SenderConnection::SenderConnection(SignalingHub &hub, QWebSocket *socket, Origin origin)
    : _hub(hub), _socket(socket), _origin(std::move(origin))
{
    // Any version other than PairingV2::version falls back to pairing version 1.
    if (_origin.version == PairingV2::version)
        _pairing = std::make_unique<ServerPairingV2>(
            hub, ServerPairingV2::Peer{_origin.address, _origin.name, _origin.fingerprint,
                                       _origin.unbound});
    else
        _pairing = std::make_unique<ServerPairingV1>(hub, _origin.address);
}

SenderConnection::~SenderConnection() = default;

void SenderConnection::send(const SignalMessage &message) const
{
    signalingSocket::send(_socket, message);
}

void SenderConnection::_start(QObject *context)
{
    // The challenge goes out first. The deadline then limits the time for each pairing reply.
    send(_pairing->challenge());

    const auto self = shared_from_this();
    // Parented to the socket, so the timer is destroyed with it.
    auto *deadline = new QTimer(_socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, context, [self] {
        // A sender that is already paired is not affected by the timeout.
        if (self->_state == State::Challenged) {
            self->_pairing->abandon();
            self->_drop();
        }
    });
    deadline->start(_hub.authDeadline());
    _deadline = deadline;

    QObject::connect(_socket, &QWebSocket::textMessageReceived, context,
                     [self](const QString &text) { self->_onMessage(text); });
    // Binary frames are never expected, so any one of them closes the connection.
    QObject::connect(_socket, &QWebSocket::binaryMessageReceived, context,
                     [self] { self->_drop(); });
    signalingSocket::whenGone(context, _socket, [self] { self->_onGone(); });
}

void SenderConnection::_onMessage(const QString &text)
{
    // Frames that arrive after we refused or closed a connection are never looked at; otherwise
    // a client could keep guessing on a connection that is only waiting for its close to finish.
    if (_closing)
        return;
    // An oversized frame closes the connection, while text that does not parse is only ignored.
    if (text.size() > signalingSocket::maxTextUnits)
        return _drop();
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;

    // Once paired, the pairing object is no longer consulted. Only relayed types reach the
    // receiver, tagged with this sender's id.
    if (_state == State::Paired) {
        if (signalingSocket::isRelayed(message->messageType()) && _receiver)
            _receiver->send(SignalMessage(message->messageType(),
                                          {.from = _senderId, .payload = message->payload()}));
        return;
    }

    // The timer is stopped while the step runs and restarted only on Wait, so each round gets a
    // full deadline and an admitted or refused sender has none.
    if (_deadline)
        _deadline->stop();
    ServerPairing::Step step = _pairing->onMessage(*message);
    switch (step.outcome) {
    case ServerPairing::Step::Outcome::Wait:
        send(*step.reply);
        if (_deadline)
            _deadline->start(_hub.authDeadline());
        return;
    case ServerPairing::Step::Outcome::Admit:
        return _admit(step.receiver, step.admittedWith, step.pairedPayload);
    case ServerPairing::Step::Outcome::Refuse:
        return _refuse(step.reason);
    }
}

void SenderConnection::_admit(const std::shared_ptr<ReceiverConnection> &receiver,
                              const QString &admittedWith, const std::optional<Json> &pairedPayload)
{
    Sender sender;
    try {
        // A valid proof can still be refused here: a room that already holds four senders gives
        // "room-full".
        sender = receiver->room()->addSender();
    } catch (const RoomFullException &) {
        return _refuse(QStringLiteral("room-full"));
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "Join failed:" << e.what();
        return _refuse(QStringLiteral("join-failed"));
    }

    // The receiver is told "joined" before the sender gets "paired".
    _state = State::Paired;
    _receiver = receiver;
    _senderId = sender.id;
    receiver->addSender(sender.id, shared_from_this(), admittedWith);
    send(SignalMessage(MessageType::Paired, {.from = sender.id, .payload = pairedPayload}));
}

void SenderConnection::_refuse(const QString &reason)
{
    // Set first, so that frames arriving before the close completes are ignored. An empty reason
    // closes without an error message.
    _closing = true;
    if (!reason.isEmpty())
        send(SignalMessage(MessageType::Error, {.reason = reason}));
    signalingSocket::close(_socket);
}

void SenderConnection::_drop()
{
    _closing = true;
    signalingSocket::close(_socket);
}

// Called by ReceiverConnection::end for each sender it had paired.
void SenderConnection::receiverGone()
{
    send(SignalMessage(MessageType::Error, {.reason = QStringLiteral("receiver-gone")}));
    signalingSocket::close(_socket);
}

void SenderConnection::_onGone()
{
    // Runs at most once, however often the socket's end is reported.
    if (std::exchange(_gone, true))
        return;
    if (_deadline)
        _deadline->stop();
    // Leaving after the share was answered, without a confirmation, is a wrong guess: its
    // failure, recorded with the answer, stays.
    _pairing->abandon();
    _closing = true;
    // Only a paired sender has a place to give back: the receiver removes it from the room and
    // tells its client "left".
    if (_state == State::Paired && _receiver) {
        _receiver->removeSender(shared_from_this());
        signalingSocket::close(_socket);
        _receiver.reset(); // breaks the receiver <-> sender cycle
    }
}
