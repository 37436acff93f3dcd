// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/receiver_connection.h"

#include "core/protocol/pairing_v2.h"
#include "core/protocol/signal_message.h"
#include "core/server/sender_connection.h"
#include "core/server/server_log.h"
#include "core/server/signaling_hub.h"
#include "core/server/signaling_socket.h"

#include <QCryptographicHash>

using glimmora::Json;

namespace {

// What the receiver may tell one sender of its room through the server: "error" with a "to".
// The sender is not closed for it; it leaves on its own.
bool isRelayedError(const SignalMessage &message)
{
    return message.messageType() == MessageType::Error && message.to() && message.reason() &&
           !message.reason()->isEmpty();
}

// What "joined" tells the receiver about what admitted a sender: the same for every login with
// the same trust token, and different for another token, so that a sender that comes back gets
// its place again, whatever name it declares. A digest, never the token: the receiver's
// connection must not be able to log anyone in.
QString senderKey(const QString &token)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("glimmora sender key "));
    hash.addData(token.toUtf8());
    return QString::fromLatin1(hash.result().left(16).toHex());
}

} // namespace

std::shared_ptr<ReceiverConnection> ReceiverConnection::open(SignalingHub &hub, QObject *context,
                                                             QWebSocket *socket)
{
    auto receiver = std::make_shared<ReceiverConnection>(hub, socket);
    hub.addReceiver(receiver);
    qCInfo(lcServer) << "Receiver connected, room" << receiver->_room->id();
    receiver->send(SignalMessage(MessageType::Pin,
                                 {.pin = receiver->_room->pin(), .roomId = receiver->_room->id()}));

    QObject::connect(socket, &QWebSocket::textMessageReceived, context,
                     [receiver](const QString &text) { receiver->_onMessage(text); });
    signalingSocket::whenGone(context, socket, [&hub, receiver, socket] {
        if (!receiver->_gone) {
            hub.removeReceiver(receiver);
            receiver->end();
        }
        socket->deleteLater();
    });
    return receiver;
}

ReceiverConnection::ReceiverConnection(SignalingHub &hub, QWebSocket *socket)
    : _hub(hub), _room(hub.rooms().createRoom()), _socket(socket)
{}

void ReceiverConnection::send(const SignalMessage &message) const
{
    signalingSocket::send(_socket, message);
}

void ReceiverConnection::_onMessage(const QString &text)
{
    if (_gone || text.size() > signalingSocket::maxTextUnits)
        return;
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;
    const MessageType type = message->messageType();
    if (type == MessageType::Regen) {
        const QString pin = _hub.rooms().regenerate(*_room);
        send(SignalMessage(MessageType::Pin, {.pin = pin, .roomId = _room->id()}));
        return;
    }
    const bool relayedError = isRelayedError(*message);
    if (!(signalingSocket::isRelayed(type) || relayedError) || !message->to())
        return;
    for (const auto &[id, sender] : _senders) {
        if (id != *message->to())
            continue;
        if (relayedError)
            sender->send(SignalMessage(MessageType::Error, {.from = QStringLiteral("receiver"),
                                                            .reason = message->reason()}));
        else
            sender->send(SignalMessage(
                type, {.from = QStringLiteral("receiver"), .payload = message->payload()}));
        return;
    }
}

void ReceiverConnection::addSender(const QString &senderId,
                                   const std::shared_ptr<SenderConnection> &sender,
                                   const QString &admittedWith)
{
    _senders.emplace_back(senderId, sender);
    _tokensBySender.insert(senderId, admittedWith);
    qCInfo(lcServer) << "Sender" << senderId << "paired in room" << _room->id();
    send(SignalMessage(MessageType::Joined,
                       {.from = senderId,
                        .name = sender->origin().name,
                        .payload = Json{{"key", senderKey(admittedWith).toStdString()}}}));
}

void ReceiverConnection::removeSender(const std::shared_ptr<SenderConnection> &sender)
{
    std::erase_if(_senders, [&sender](const auto &entry) { return entry.second == sender; });
    _room->removeSender(sender->senderId());
    send(SignalMessage(MessageType::Left, {.from = sender->senderId()}));
}

const QByteArray &ReceiverConnection::pinScalar()
{
    const QString &pin = _room->pin();
    if (_scalarPin != pin || _pinScalar.isEmpty()) {
        _pinScalar = PairingV2::pinScalar(pin);
        _scalarPin = pin;
    }
    return _pinScalar;
}

void ReceiverConnection::end()
{
    if (std::exchange(_gone, true))
        return;
    _hub.rooms().close(*_room);
    qCInfo(lcServer) << "Receiver gone, room" << _room->id() << "closed";
    // Closing can report a sender's end synchronously, which edits the table: walk a copy.
    const auto senders = std::exchange(_senders, {});
    for (const auto &[id, sender] : senders)
        sender->receiverGone();
}
