// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <optional>

class ReceiverConnection;
class ServerPairing;
class SignalMessage;
class SignalingHub;

// One sender's WebSocket, from the server's challenge to its end. Challenged, it has one
// deadline per step to prove itself through its pairing (version 1 or 2, as it asked); a refusal,
// a binary frame, an oversized text or the deadline closes it, and nothing it sends after that
// is looked at. Paired, it is a sender of the receiver's room: its offers and candidates are
// relayed to the receiver under its sender id, and its end is reported as "left".
class SenderConnection : public std::enable_shared_from_this<SenderConnection>
{
public:
    // Where the sender connects from and what it asked for in its URL.
    struct Origin
    {
        QString address;
        QString name;
        int version = 1; // of the pairing
        // Of the certificate this connection was served with; empty on a plain or unbound one.
        QByteArray fingerprint;
        bool unbound = false; // asked for "bind=none": no token logins
    };

    // Refuses an address that guessed wrong too often at once; otherwise challenges the sender,
    // starts its deadline and listens. Signal connections are made in `context`, which outlives
    // the connection.
    static void accept(SignalingHub &hub, QObject *context, QWebSocket *socket, Origin origin);

    SenderConnection(SignalingHub &hub, QWebSocket *socket, Origin origin);
    ~SenderConnection();

    const Origin &origin() const { return _origin; }
    // Once paired: the id the room knows it by.
    const QString &senderId() const { return _senderId; }
    void send(const SignalMessage &message) const;
    // Its receiver went away: it is told "receiver-gone" and closed.
    void receiverGone();

private:
    enum class State { Challenged, Paired };

    void _start(QObject *context);
    void _onMessage(const QString &text);
    void _admit(const std::shared_ptr<ReceiverConnection> &receiver, const QString &admittedWith,
                const std::optional<glimmora::Json> &pairedPayload);
    void _refuse(const QString &reason);
    // Closes the connection and stops looking at what it sends.
    void _drop();
    void _onGone();

    SignalingHub &_hub;
    QPointer<QWebSocket> _socket;
    Origin _origin;
    State _state = State::Challenged;
    std::unique_ptr<ServerPairing> _pairing;
    QPointer<QTimer> _deadline;
    bool _closing = false; // refused or dropped: nothing it sends is looked at any more
    bool _gone = false;
    std::shared_ptr<ReceiverConnection> _receiver; // once paired
    QString _senderId;                             // once paired
};
