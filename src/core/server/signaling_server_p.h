// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Connection records shared by the two halves of SignalingServer's implementation.

#include "core/protocol/signal_message.h"
#include "core/protocol/spake2.h"
#include "core/server/signaling_server.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace signaling {

// How long a peer has to answer our close frame before the connection is dropped outright, so a
// peer that never answers cannot keep a socket open.
inline constexpr std::chrono::seconds closeGrace{5};
// Relayed and handshake texts longer than this are never parsed.
inline constexpr qsizetype maxTextUnits = 65536;

// Encodes and writes one message as a text frame; a socket that is gone or closing is ignored.
void send(QWebSocket *socket, const SignalMessage &message);
// Starts the closing handshake (no code, no reason) and drops the connection if it stalls.
void close(QWebSocket *socket);

} // namespace signaling

struct SignalingServer::ReceiverClient
{
    std::shared_ptr<Room> room;
    QPointer<QWebSocket> socket;
    // Paired senders of the room, in order of pairing.
    std::vector<std::pair<QString, std::shared_ptr<SenderSession>>> senders;
    // The trust token each sender id of this room was admitted with, kept after it left so the
    // receiver can still revoke it.
    QHash<QString, QString> tokensBySender;
    bool gone = false;
    // The PIN's scalar for pairing version 2, kept until the PIN changes: it is costly to make.
    QString scalarPin;
    QByteArray pinScalar;

    void send(const SignalMessage &message) const { signaling::send(socket, message); }
};

struct SignalingServer::SenderSession
{
    enum class State { Challenged, Paired };

    QPointer<QWebSocket> socket;
    QString address;
    QString name;
    QString salt;
    State state = State::Challenged;
    bool closing = false; // refused or dropped: nothing it sends is looked at any more
    QPointer<QTimer> deadline;
    std::shared_ptr<ReceiverClient> receiver; // once paired
    QString senderId;                         // once paired
    bool gone = false;

    // Pairing version 2 (the sender asked for it in its URL).
    int version = 1;
    QString nonce; // sent in the challenge
    // Of the certificate this connection was served with; empty on a plain or unbound one.
    QByteArray fingerprint;
    bool unbound = false; // asked for "bind=none": no token logins
    // One SPAKE2 run per room with a receiver, after the sender's share.
    struct PinRun
    {
        std::shared_ptr<ReceiverClient> receiver;
        std::unique_ptr<Spake2> spake;
        quint64 pinGeneration = 0; // of the room's PIN the run was made with
    };
    std::vector<PinRun> pinRuns;
    bool guessPending = false; // a share answered, its confirmation not yet judged
    // The failure recorded when the share was answered, taken back if the guess proves right.
    RateLimiter::Ticket guessFailure = 0;

    void send(const SignalMessage &message) const { signaling::send(socket, message); }
};
