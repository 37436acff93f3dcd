// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/signaling_socket.h"

#include "core/protocol/signal_message.h"

#include <QTimer>

namespace signalingSocket {

void send(QWebSocket *socket, const SignalMessage &message)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->sendTextMessage(message.toString());
}

void close(QWebSocket *socket)
{
    if (!socket)
        return;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->close();
        // Nothing happens for a socket that is not connected, including one already closing. The
        // abort timer uses the socket as its context, so it does not fire once the socket has been
        // destroyed.
        QTimer::singleShot(closeGrace, socket, [socket] { socket->abort(); });
    }
}

} // namespace signalingSocket
