// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/message_type.h"

#include <QAbstractSocket>
#include <QObject>
#include <QWebSocket>
#include <chrono>
#include <memory>
#include <utility>

class SignalMessage;

// What every connection of the signaling server does with its WebSocket.
namespace signalingSocket {

// How long a peer has to answer our close frame before the connection is dropped outright, so a
// peer that never answers cannot keep a socket open.
inline constexpr std::chrono::seconds closeGrace{5};
// Relayed and handshake texts longer than this are never parsed.
inline constexpr qsizetype maxTextUnits = 65536;

// The negotiation that the server relays between a room's senders and its receiver.
inline bool isRelayed(MessageType type)
{
    return type == MessageType::Offer || type == MessageType::Answer || type == MessageType::Ice;
}

// Encodes and writes one message as a text frame; a socket that is gone or closing is ignored.
void send(QWebSocket *socket, const SignalMessage &message);
// Starts the closing handshake (no code, no reason) and drops the connection if it stalls.
void close(QWebSocket *socket);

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

} // namespace signalingSocket
