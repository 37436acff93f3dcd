// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The two connection roles of SignalingServer: a receiver owns a room; a sender proves the room's
// PIN (or presents a trust token), joins it, and then has its negotiation relayed.

#include "core/protocol/pairing_v2.h"
#include "core/protocol/pin_proof.h"
#include "core/server/server_log.h"
#include "core/server/signaling_server_p.h"

#include <QCryptographicHash>

using glimmora::Json;

namespace {

const QString kError = QStringLiteral("error");

bool isRelayed(const QString &type)
{
    return type == QLatin1String("offer") || type == QLatin1String("answer") ||
           type == QLatin1String("ice");
}

// What the receiver may tell one sender of its room through the server: "error" with a "to".
// The sender is not closed for it; it leaves on its own.
bool isRelayedError(const SignalMessage &message)
{
    return message.type() == QLatin1String("error") && message.to() && message.reason() &&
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

// Runs `onGone` once when the socket ends or fails, whichever is reported first.
template <typename F> void whenGone(QObject *context, QWebSocket *socket, F onGone)
{
    auto fired = std::make_shared<bool>(false);
    auto once = [fired, onGone]() mutable {
        if (!std::exchange(*fired, true))
            onGone();
    };
    QObject::connect(socket, &QWebSocket::disconnected, context, once);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                     once);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        QMetaObject::invokeMethod(context, once, Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<SignalingServer::ReceiverClient>
SignalingServer::_receiverOf(const std::shared_ptr<Room> &room) const
{
    if (!room)
        return nullptr;
    for (const auto &receiver : _receivers)
        if (receiver->room == room)
            return receiver;
    return nullptr;
}

void SignalingServer::_handleReceiver(QWebSocket *socket)
{
    auto receiver = std::make_shared<ReceiverClient>();
    receiver->room = _roomManager.createRoom();
    receiver->socket = socket;
    _receivers.push_back(receiver);
    qCInfo(lcServer) << "Receiver connected, room" << receiver->room->id();
    receiver->send(SignalMessage(QStringLiteral("pin"),
                                 {.pin = receiver->room->pin(), .roomId = receiver->room->id()}));

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, receiver](const QString &text) { _onReceiverMessage(receiver, text); });
    whenGone(this, socket, [this, receiver, socket] {
        _receiverDisconnected(receiver);
        socket->deleteLater();
    });
}

void SignalingServer::_onReceiverMessage(const std::shared_ptr<ReceiverClient> &receiver,
                                         const QString &text)
{
    if (receiver->gone || text.size() > signaling::maxTextUnits)
        return;
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;
    const QString &type = message->type();
    if (type == QLatin1String("regen")) {
        const QString pin = _roomManager.regenerate(*receiver->room);
        receiver->send(
            SignalMessage(QStringLiteral("pin"), {.pin = pin, .roomId = receiver->room->id()}));
        return;
    }
    const bool relayedError = isRelayedError(*message);
    if (!(isRelayed(type) || relayedError) || !message->to())
        return;
    for (const auto &[id, session] : receiver->senders) {
        if (id != *message->to())
            continue;
        if (relayedError)
            session->send(SignalMessage(
                kError, {.from = QStringLiteral("receiver"), .reason = message->reason()}));
        else
            session->send(SignalMessage(
                type, {.from = QStringLiteral("receiver"), .payload = message->payload()}));
        return;
    }
}

void SignalingServer::_handleSender(QWebSocket *socket, const QString &address, const QString &name,
                                    int version, const QByteArray &fingerprint, bool unbound)
{
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (!_rateLimiter.isAllowed(address)) {
        qCInfo(lcServer) << "Refusing rate-limited sender" << address;
        signaling::send(socket, SignalMessage(kError, {.reason = QStringLiteral("rate-limited")}));
        signaling::close(socket);
        return;
    }

    auto session = std::make_shared<SenderSession>();
    session->socket = socket;
    session->address = address;
    session->name = name;
    if (version == PairingV2::version) {
        session->version = version;
        session->fingerprint = fingerprint;
        session->unbound = unbound;
        session->nonce = PairingV2::generateNonce();
        session->send(SignalMessage(
            QStringLiteral("challenge"),
            {.payload = Json{{"version", version}, {"nonce", session->nonce.toStdString()}}}));
    } else {
        session->salt = PinProof::generateSalt();
        session->send(SignalMessage(QStringLiteral("challenge"),
                                    {.payload = Json{{"salt", session->salt.toStdString()}}}));
    }

    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, session] {
        if (session->state == SenderSession::State::Challenged) {
            _settleGuess(session, false);
            session->closing = true;
            signaling::close(session->socket);
        }
    });
    deadline->start(_settings.authDeadline);
    session->deadline = deadline;

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, session](const QString &text) { _onSenderMessage(session, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [session] {
        session->closing = true;
        signaling::close(session->socket);
    });
    whenGone(this, socket, [this, session] { _senderGone(session); });
}

void SignalingServer::_onSenderMessage(const std::shared_ptr<SenderSession> &session,
                                       const QString &text)
{
    // Frames that arrive after we refused or closed a connection are never looked at; otherwise
    // a client could keep guessing on a connection that is only waiting for its close to finish.
    if (session->closing)
        return;
    if (text.size() > signaling::maxTextUnits) {
        session->closing = true;
        signaling::close(session->socket);
        return;
    }
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;

    if (session->state == SenderSession::State::Paired) {
        if (isRelayed(message->type()) && session->receiver)
            session->receiver->send(SignalMessage(
                message->type(), {.from = session->senderId, .payload = message->payload()}));
        return;
    }

    if (session->deadline)
        session->deadline->stop();
    if (session->version == PairingV2::version)
        _authenticateV2(session, *message);
    else
        _authenticate(session, *message);
}

void SignalingServer::_refuse(const std::shared_ptr<SenderSession> &session, const QString &reason)
{
    session->closing = true;
    if (!reason.isEmpty())
        session->send(SignalMessage(kError, {.reason = reason}));
    signaling::close(session->socket);
}

void SignalingServer::_authenticate(const std::shared_ptr<SenderSession> &session,
                                    const SignalMessage &message)
{
    std::shared_ptr<ReceiverClient> receiver;
    std::optional<QString> token;
    QString admittedWith;
    const QString &type = message.type();
    if (type == QLatin1String("trust")) {
        // A token that is not text counts as no token.
        if (const auto presented = message.payloadText("token")) {
            receiver = _receiverOf(_roomManager.findByTrustToken(*presented));
            admittedWith = *presented;
        }
        if (!receiver)
            return _refuse(session, QStringLiteral("bad-token"));
    } else if (type == QLatin1String("auth")) {
        // Checked again here, not only when the connection opened: many connections opened at
        // once would otherwise each get a guess, far beyond the limit.
        if (!_rateLimiter.isAllowed(session->address))
            return _refuse(session, QStringLiteral("rate-limited"));
        if (const auto proof = message.payloadText("proof"))
            receiver = _receiverOf(_roomManager.findByProof(session->salt, *proof));
        if (!receiver) {
            _rateLimiter.recordFailure(session->address);
            qCInfo(lcServer) << "Wrong PIN proof from" << session->address;
            return _refuse(session, QStringLiteral("bad-pin"));
        }
        token = _roomManager.issueTrustToken(receiver->room);
        admittedWith = *token;
    } else {
        return _refuse(session, {});
    }
    std::optional<Json> payload;
    if (token)
        payload = Json{{"token", token->toStdString()}};
    _admit(session, receiver, admittedWith, payload);
}

void SignalingServer::_admit(const std::shared_ptr<SenderSession> &session,
                             const std::shared_ptr<ReceiverClient> &receiver,
                             const QString &admittedWith, const std::optional<Json> &pairedPayload)
{
    Sender sender;
    try {
        sender = receiver->room->addSender();
    } catch (const RoomFullException &) {
        return _refuse(session, QStringLiteral("room-full"));
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "Join failed:" << e.what();
        return _refuse(session, QStringLiteral("join-failed"));
    }

    session->state = SenderSession::State::Paired;
    session->receiver = receiver;
    session->senderId = sender.id;
    receiver->senders.emplace_back(sender.id, session);
    receiver->tokensBySender.insert(sender.id, admittedWith);
    qCInfo(lcServer) << "Sender" << sender.id << "paired in room" << receiver->room->id();
    receiver->send(
        SignalMessage(QStringLiteral("joined"),
                      {.from = sender.id,
                       .name = session->name,
                       .payload = Json{{"key", senderKey(admittedWith).toStdString()}}}));
    session->send(
        SignalMessage(QStringLiteral("paired"), {.from = sender.id, .payload = pairedPayload}));
}

void SignalingServer::_senderGone(const std::shared_ptr<SenderSession> &session)
{
    if (std::exchange(session->gone, true))
        return;
    if (session->deadline)
        session->deadline->stop();
    // Leaving after the share was answered, without a confirmation, is a wrong guess: its
    // failure, recorded with the answer, stays.
    _settleGuess(session, false);
    session->closing = true;
    if (session->state == SenderSession::State::Paired && session->receiver)
        _senderDisconnected(session->receiver, session);
}

void SignalingServer::_senderDisconnected(const std::shared_ptr<ReceiverClient> &receiver,
                                          const std::shared_ptr<SenderSession> &session)
{
    std::erase_if(receiver->senders,
                  [&session](const auto &entry) { return entry.second == session; });
    receiver->room->removeSender(session->senderId);
    receiver->send(SignalMessage(QStringLiteral("left"), {.from = session->senderId}));
    signaling::close(session->socket);
    session->receiver.reset(); // breaks the receiver <-> session cycle
}

void SignalingServer::_receiverDisconnected(const std::shared_ptr<ReceiverClient> &receiver)
{
    if (std::exchange(receiver->gone, true))
        return;
    std::erase(_receivers, receiver);
    _roomManager.close(*receiver->room);
    qCInfo(lcServer) << "Receiver gone, room" << receiver->room->id() << "closed";
    const auto senders = std::exchange(receiver->senders, {});
    for (const auto &[id, session] : senders) {
        session->send(SignalMessage(kError, {.reason = QStringLiteral("receiver-gone")}));
        signaling::close(session->socket);
    }
}
