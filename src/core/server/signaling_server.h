// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"
#include "core/server/rate_limiter.h"
#include "core/server/room_manager.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class SignalMessage;
class SignalingHub;
class TlsSniffingServer;

// The receiver's signaling server: a few HTTP routes, the browser sender page, and WebSocket
// connections at /ws in the receiver or sender role, with PIN or trust-token pairing and relaying
// of WebRTC negotiation between a room's senders and its receiver.
class SignalingServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 8788;

    struct Settings
    {
        quint16 port = defaultPort; // 0 picks a free port (tests)
        QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
        std::chrono::milliseconds authDeadline = std::chrono::seconds(30);
        std::chrono::milliseconds sweepInterval = std::chrono::seconds(300);
        // How long a client may take to send its request head before it is dropped.
        std::chrono::milliseconds requestHeadTimeout = std::chrono::seconds(10);
        // Far above any real session description; Qt's own default is about 2 GiB.
        qint64 maxIncomingMessageSize = 1024 * 1024;
        // The browser page's ICE server; empty gives the page none (host candidates only).
        QString stunUrl = QStringLiteral("stun:stun.l.google.com:19302");
        // Root of the download site that the page links to.
        QString downloadBaseUrl = QStringLiteral("https://glimmora.app/download/");
        // TLS on the same port, so that the page works from other computers (browsers capture
        // screens only in secure contexts). The certificate is kept in tlsDirectory, by default
        // the user's data directory (TlsIdentity::defaultDirectory()).
        bool tls = true;
        QString tlsDirectory;
        // The receiver role makes a room with a PIN, and the cost of judging a sender's proof grows
        // with the rooms: it is the screen's own connection from this machine. Only a headless
        // server whose receiver runs elsewhere (a developer's tool) lets other machines take it.
        bool allowRemoteReceivers = false;
    };

    const QString name = QStringLiteral("Glimmora-TV");

    // Pairing runs (version 2) that one address may hold answered and unconfirmed at once; its
    // next share is refused as "rate-limited" until one of them ends. An honest sender confirms
    // within one round trip of the answer, so only senders starting together overlap, and a
    // room admits no more than its four senders anyway; a guesser gains nothing from holding
    // more answers open than that.
    static constexpr int maxPendingPairings = Room::maxSenders;

    explicit SignalingServer(QObject *parent = nullptr);
    explicit SignalingServer(Settings settings, QObject *parent = nullptr);
    ~SignalingServer() override;

    // Binds and starts serving; false with errorString() when the port cannot be bound.
    // Does nothing (and succeeds) when already running.
    bool start();
    // Tells every paired sender "receiver-gone", ends every connection and stops serving.
    void stop();

    // Stops the trust token that admitted sender `senderId` of room `roomId` (issued to it, or
    // presented by it) from admitting anyone again; a connection already paired stays. False
    // when no sender of that room was admitted by a token under that id in this run.
    bool revokeSenderTrust(const QString &roomId, const QString &senderId);

    bool isRunning() const { return _httpServer != nullptr; }
    quint16 port() const;
    QString errorString() const { return _errorString; }

    // For diagnostics, tests and benchmarks.
    int roomCount() const;
    int openConnectionCount() const;

private:
    void _acceptConnection(QTcpSocket *socket);
    void _readRequestHead(QTcpSocket *socket);
    void _handleHttpRequest(QTcpSocket *socket, const struct HttpRequestHead &head);
    void _upgradeWebSocket(QTcpSocket *socket, const HttpRequestHead &head);
    void _onWebSocketReady();

    Settings _settings;
    // The rooms, their receivers and what pairing senders share; the connections themselves
    // (ReceiverConnection, SenderConnection) live as long as their sockets.
    std::unique_ptr<SignalingHub> _hub;
    QByteArray _page; // the browser page, settings filled in
    TlsSniffingServer *_httpServer = nullptr;
    QWebSocketServer *_webSocketServer = nullptr;
    QTimer *_sweepTimer = nullptr;
    QSet<QTcpSocket *> _httpConnections; // connections still speaking plain HTTP
    // Upgrades under way on a TLS connection, by peer address and port: the WebSocket that comes
    // out of the upgrade no longer tells.
    QSet<QString> _tlsUpgrades;
    QByteArray _tlsFingerprint; // SHA-256 of our certificate, empty without TLS
    QString _errorString;
};
