// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/tls_sniffing_server.h"

#include "core/server/server_log.h"

#include <QSslSocket>

namespace {

// The content-type byte that begins a TLS handshake record.
constexpr char tlsHandshakeRecord = 0x16;

} // namespace

void TlsSniffingServer::setTlsConfiguration(std::optional<QSslConfiguration> configuration)
{
    _tls = std::move(configuration);
}

void TlsSniffingServer::incomingConnection(qintptr socketDescriptor)
{
    // Every connection gets a QSslSocket, even a plain one, so it can later be upgraded in place.
    // If the descriptor cannot be taken over, the socket is deleted and the connection is dropped.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}

bool TlsSniffingServer::startTlsIfHandshake(QTcpSocket *socket) const
{
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    if (!ssl || !_tls || ssl->mode() != QSslSocket::UnencryptedMode)
        return false;
    char first = 0;
    // peek leaves the byte in the buffer, so the handshake or the plain request still reads it.
    // When nothing has arrived yet, the connection is treated as plain.
    if (ssl->peek(&first, 1) != 1 || first != tlsHandshakeRecord)
        return false;
    ssl->setSslConfiguration(*_tls);
    // A failed handshake (a browser that refuses the certificate, a scanner) ends the connection.
    connect(ssl, &QAbstractSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError error) {
        // Errors that come after a finished handshake are left to whoever handles the connection.
        if (!ssl->isEncrypted()) {
            qCDebug(lcServer) << "TLS handshake failed:" << error << ssl->errorString();
            ssl->abort();
        }
    });
    ssl->startServerEncryption();
    return true;
}
