// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QSslConfiguration>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

// A TCP server that speaks TLS and plain text on the same port: every connection it hands out is
// a QSslSocket, still unencrypted, and the first byte the client sends decides. A TLS handshake
// record (0x16) switches the connection to TLS; anything else stays plain. No HTTP request line
// starts with that byte, so plain HTTP clients are served exactly as before.
class TlsSniffingServer : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

    // Without a configuration, every connection stays plain.
    void setTlsConfiguration(std::optional<QSslConfiguration> configuration);
    bool hasTls() const { return _tls.has_value(); }

    // To be called when a connection of this server has bytes to read, before they are read.
    // True when the client has just been found to open a TLS handshake: the server side of the
    // handshake has started, and the client's request will arrive decrypted in later readyRead
    // signals. False for a plain connection and for one that already speaks TLS.
    bool startTlsIfHandshake(QTcpSocket *socket) const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    std::optional<QSslConfiguration> _tls;
};
