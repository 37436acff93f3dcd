// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <memory>
#include <utility>
#include <vector>

class Room;
class SenderConnection;
class SignalMessage;
class SignalingHub;

// One receiver's WebSocket. It owns a room for as long as it is connected: it is told the room's
// PIN (and may ask for a new one), learns of senders joining and leaving, and has its answers,
// candidates and errors relayed to one sender of the room at a time. Nothing else it sends is
// looked at.
class ReceiverConnection : public std::enable_shared_from_this<ReceiverConnection>
{
public:
    // Makes the room, registers the connection with the hub, tells the receiver its PIN and
    // listens. Signal connections are made in `context`, which outlives the connection.
    static std::shared_ptr<ReceiverConnection> open(SignalingHub &hub, QObject *context,
                                                    QWebSocket *socket);

    ReceiverConnection(SignalingHub &hub, QWebSocket *socket);

    const std::shared_ptr<Room> &room() const { return _room; }
    QWebSocket *socket() const { return _socket; }
    void send(const SignalMessage &message) const;

    // A sender of the room was admitted as `senderId`, with the trust token `admittedWith`: the
    // receiver is told "joined".
    void addSender(const QString &senderId, const std::shared_ptr<SenderConnection> &sender,
                   const QString &admittedWith);
    // A paired sender went away: it leaves the room, and the receiver is told "left".
    void removeSender(const std::shared_ptr<SenderConnection> &sender);
    // The trust token that admitted `senderId` in this run, kept after it left so the receiver
    // can still revoke it; empty when there is none.
    QString tokenOf(const QString &senderId) const { return _tokensBySender.value(senderId); }

    // The PIN's scalar for pairing version 2, kept until the PIN changes: it is costly to make.
    const QByteArray &pinScalar();

    bool isGone() const { return _gone; }
    // The receiver went away: the room closes and every paired sender is told "receiver-gone"
    // and closed. Once only; later calls do nothing.
    void end();

private:
    void _onMessage(const QString &text);

    SignalingHub &_hub;
    std::shared_ptr<Room> _room;
    QPointer<QWebSocket> _socket;
    // Paired senders of the room, in order of pairing.
    std::vector<std::pair<QString, std::shared_ptr<SenderConnection>>> _senders;
    QHash<QString, QString> _tokensBySender;
    bool _gone = false;
    QString _scalarPin;
    QByteArray _pinScalar;
};
