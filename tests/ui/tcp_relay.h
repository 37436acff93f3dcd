// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

// A TCP relay on loopback in front of the receiver's server: the sender talks through it, and the
// test cuts the line (every connection ends at once, as when a link or a server goes down) and
// brings it back on the same port.
class TcpRelay : public QObject
{
public:
    explicit TcpRelay(quint16 target);
    quint16 port() const { return _port; }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(_port); }

    // Ends every connection and stops listening.
    void cut();
    // Listens again on the same port.
    bool restore();

private:
    void accept();

    QTcpServer _server;
    quint16 _target;
    quint16 _port = 0;
};
