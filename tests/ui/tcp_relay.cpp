// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tcp_relay.h"

#include <QTcpSocket>

TcpRelay::TcpRelay(quint16 target) : _target(target)
{
    connect(&_server, &QTcpServer::newConnection, this, &TcpRelay::accept);
    // Port 0 picks a free port; it is stored so that restore() listens on the same one.
    _server.listen(QHostAddress::LocalHost, 0);
    _port = _server.serverPort();
}

void TcpRelay::cut()
{
    _server.close();
    // accept() makes both ends of every pair children of this relay, so this finds them all.
    const auto sockets = findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        // Deleted later rather than at once, since their signal handlers may still be running.
        socket->deleteLater();
    }
}

bool TcpRelay::restore()
{
    // Can fail if another socket took the port after cut().
    return _server.listen(QHostAddress::LocalHost, _port);
}

void TcpRelay::accept()
{
    // Drains every pending connection, not only the first.
    while (QTcpSocket *in = _server.nextPendingConnection()) {
        in->setParent(this);
        auto *out = new QTcpSocket(this);
        const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
            connect(from, &QTcpSocket::readyRead, to, [from, to] {
                // Data that arrives before out connects stays buffered in from; the connected
                // handler below writes it.
                if (to->state() == QAbstractSocket::ConnectedState)
                    to->write(from->readAll());
            });
            connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
        };
        pipe(in, out);
        pipe(out, in);
        connect(out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
        out->connectToHost(QHostAddress::LocalHost, _target);
    }
}
