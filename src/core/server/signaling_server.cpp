// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/signaling_server.h"

#include "core/protocol/pairing_v2.h"
#include "core/server/browser_page.h"
#include "core/server/http_request_head.h"
#include "core/server/receiver_connection.h"
#include "core/server/sender_connection.h"
#include "core/server/server_log.h"
#include "core/server/signaling_hub.h"
#include "core/server/signaling_socket.h"
#include "core/server/tls_identity.h"
#include "core/server/tls_sniffing_server.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcServer, "glimmora.server")

namespace {

struct HttpResponse
{
    int status = 200;
    QByteArray contentType; // empty: no Content-Type header
    QByteArray body;
};

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// This machine speaking to itself: 127.0.0.0/8 and ::1, also as an IPv4-mapped IPv6 address.
bool isLoopback(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).isLoopback() : address.isLoopback();
}

// Writes a complete response and closes the connection once it has been sent.
void respond(QTcpSocket *socket, const HttpResponse &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    out += "Access-Control-Allow-Origin: *\r\n"
           "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
           "Access-Control-Allow-Headers: *\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    // Unread request bytes at close make the kernel reset the connection, which can destroy the
    // response in flight; bodies are never read, so drop what has arrived.
    socket->readAll();
    socket->disconnectFromHost();
    // A client that stops reading must not hold the connection open with an unsent response.
    QTimer::singleShot(signalingSocket::closeGrace, socket, [socket] { socket->abort(); });
}

bool headerHasToken(const QByteArray &value, QByteArrayView token)
{
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// What RFC 6455 requires of an opening handshake; anything else is answered 400 with no body.
bool isWebSocketUpgrade(const HttpRequestHead &head)
{
    return head.method == "GET" && headerHasToken(head.header("Upgrade"), "websocket") &&
           headerHasToken(head.header("Connection"), "upgrade") &&
           head.header("Sec-WebSocket-Version") == "13" &&
           QByteArray::fromBase64(head.header("Sec-WebSocket-Key")).size() == 16;
}

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + u'|' + QString::number(port);
}

} // namespace

SignalingServer::SignalingServer(QObject *parent) : SignalingServer(Settings{}, parent) {}

SignalingServer::SignalingServer(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)),
      _hub(std::make_unique<SignalingHub>(_settings.authDeadline)),
      _page(BrowserPage::render(_settings.stunUrl, _settings.downloadBaseUrl))
{}

SignalingServer::~SignalingServer()
{
    stop();
}

quint16 SignalingServer::port() const
{
    return _httpServer ? _httpServer->serverPort() : defaultPort;
}

bool SignalingServer::revokeSenderTrust(const QString &roomId, const QString &senderId)
{
    return _hub->revokeSenderTrust(roomId, senderId);
}

int SignalingServer::roomCount() const
{
    return _hub->rooms().roomCount();
}

int SignalingServer::openConnectionCount() const
{
    int count = 0;
    for (const QWebSocket *socket : findChildren<QWebSocket *>())
        count += socket->state() != QAbstractSocket::UnconnectedState;
    return count + int(_httpConnections.size());
}

bool SignalingServer::start()
{
    if (_httpServer)
        return true;
    auto *server = new TlsSniffingServer(this);
    if (!server->listen(_settings.address, _settings.port)) {
        _errorString = server->errorString();
        qCWarning(lcServer) << "Cannot listen on port" << _settings.port << ":" << _errorString;
        delete server;
        return false;
    }
    _errorString.clear();
    _httpServer = server;
    if (_settings.tls && !QSslSocket::supportsSsl()) {
        qCWarning(lcServer) << "No TLS backend, plain HTTP only";
    } else if (_settings.tls) {
        // Without a certificate the server still serves plain HTTP; only remote browsers lose.
        const QString dir = _settings.tlsDirectory.isEmpty() ? TlsIdentity::defaultDirectory()
                                                             : _settings.tlsDirectory;
        TlsIdentity identity;
        if (identity.loadOrCreate(dir)) {
            server->setTlsConfiguration(identity.serverConfiguration());
            _tlsFingerprint = identity.certificate().digest(QCryptographicHash::Sha256);
        } else
            qCWarning(lcServer) << "No TLS, plain HTTP only:" << identity.errorString();
    }

    _webSocketServer = new QWebSocketServer(name, QWebSocketServer::NonSecureMode, this);
    connect(_webSocketServer, &QWebSocketServer::newConnection, this,
            &SignalingServer::_onWebSocketReady);

    _sweepTimer = new QTimer(this);
    _sweepTimer->setInterval(_settings.sweepInterval);
    connect(_sweepTimer, &QTimer::timeout, this, [this] { _hub->rateLimiter().sweep(); });
    _sweepTimer->start();

    // Out of file descriptors, the listening socket stays readable and Qt retries accept() in a
    // tight loop; rest for a moment instead, and let the kernel's backlog hold the newcomers.
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
        server->pauseAccepting();
        QTimer::singleShot(std::chrono::milliseconds(250), server,
                           [server] { server->resumeAccepting(); });
    });
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        while (QTcpSocket *socket = server->nextPendingConnection())
            _acceptConnection(socket);
    });
    qCInfo(lcServer) << "Listening on port" << port();
    return true;
}

void SignalingServer::stop()
{
    delete _sweepTimer;
    _sweepTimer = nullptr;

    for (const auto &receiver : _hub->takeReceivers()) {
        receiver->end(); // its senders are told "receiver-gone"
        signalingSocket::close(receiver->socket());
    }

    if (!_httpServer)
        return;
    _httpServer->close();
    // Force every connection closed: what was written (the goodbyes above) is flushed first.
    for (QWebSocket *socket : findChildren<QWebSocket *>()) {
        socket->flush();
        socket->abort();
        socket->deleteLater();
    }
    delete std::exchange(_webSocketServer, nullptr);
    delete std::exchange(_httpServer, nullptr); // its pending HTTP sockets go with it
    _httpConnections.clear();
    _hub->forgetPendingPairings();
    qCInfo(lcServer) << "Stopped";
}

void SignalingServer::_acceptConnection(QTcpSocket *socket)
{
    // Signaling messages are small and answered late (a receiver sends nothing back for a
    // "joined"), so Nagle's algorithm would hold the next message back for a delayed ACK: ~40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _httpConnections.insert(socket);
    // Tied to the listening server, not to us: disconnect(this) below must not cut it.
    connect(socket, &QObject::destroyed, _httpServer,
            [this, socket] { _httpConnections.remove(socket); });
    // Bound what a client can make us buffer before its head is judged.
    socket->setReadBufferSize(HttpRequestHead::maxSize + 1);
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [this, socket] {
        socket->disconnect(this);
        respond(socket, {408, "text/plain; charset=utf-8", "Request timeout"});
    });
    timeout->start(_settings.requestHeadTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _readRequestHead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void SignalingServer::_readRequestHead(QTcpSocket *socket)
{
    if (_httpServer->startTlsIfHandshake(socket))
        return;
    const QByteArray received = socket->peek(HttpRequestHead::maxSize + 1);
    auto result = HttpRequestHead::parse(received);
    switch (result.status) {
    case HttpRequestHead::Status::Incomplete:
        return;
    case HttpRequestHead::Status::TooLarge:
        socket->disconnect(this);
        respond(socket, {431, "text/plain; charset=utf-8", "Request head too large"});
        return;
    case HttpRequestHead::Status::Malformed:
        socket->disconnect(this);
        respond(socket, {400, "text/plain; charset=utf-8", "Bad request"});
        return;
    case HttpRequestHead::Status::Complete:
        break;
    }
    socket->disconnect(this);
    delete socket->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    _handleHttpRequest(socket, *result.head);
}

void SignalingServer::_handleHttpRequest(QTcpSocket *socket, const HttpRequestHead &head)
{
    if (head.method == "OPTIONS") {
        respond(socket, {200, {}, {}});
        return;
    }
    const QString &path = head.path;
    if (path == QLatin1String("/healthz")) {
        respond(socket, {200, "text/plain; charset=utf-8", "ok"});
    } else if (path == QLatin1String("/api/info")) {
        const Json info = {{"name", name.toStdString()},
                           {"version", "0.1.0"},
                           {"caps", Json::array({"mirror", "multi"})}};
        respond(socket,
                {200, "application/json; charset=utf-8", QByteArray::fromStdString(info.dump())});
    } else if (path == QLatin1String("/") || path == QLatin1String("/view")) {
        respond(socket, {200, "text/html; charset=utf-8", _page});
    } else if (path == QLatin1String("/ws")) {
        _upgradeWebSocket(socket, head);
    } else {
        respond(socket, {404, {}, "Not found"});
    }
}

void SignalingServer::_upgradeWebSocket(QTcpSocket *socket, const HttpRequestHead &head)
{
    const QString role = head.query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
    // A receiver from another machine is told no more than a role the server does not know.
    const bool allowedReceiver =
        role == QLatin1String("receiver") &&
        (_settings.allowRemoteReceivers || isLoopback(socket->peerAddress()));
    if (!allowedReceiver && role != QLatin1String("sender")) {
        respond(socket, {400, "text/plain; charset=utf-8", "role must be receiver or sender"});
        return;
    }
    if (!isWebSocketUpgrade(head)) {
        respond(socket, {400, {}, {}});
        return;
    }
    _httpConnections.remove(socket); // from now on counted as a WebSocket
    if (auto *ssl = qobject_cast<QSslSocket *>(socket); ssl && ssl->isEncrypted()) {
        const QString peer = peerKey(socket->peerAddress(), socket->peerPort());
        _tlsUpgrades.insert(peer);
        connect(socket, &QObject::destroyed, this, [this, peer] { _tlsUpgrades.remove(peer); });
    }
    // The head is still unread in the socket's buffer: the WebSocket server reads the handshake
    // from there.
    socket->setReadBufferSize(0);
    _webSocketServer->handleConnection(socket);
}

void SignalingServer::_onWebSocketReady()
{
    while (QWebSocket *socket = _webSocketServer->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(_settings.maxIncomingMessageSize);
        socket->setMaxAllowedIncomingMessageSize(_settings.maxIncomingMessageSize);
        const QUrlQuery query =
            HttpRequestHead::formQuery(socket->requestUrl().query(QUrl::FullyEncoded));
        const QString role = query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
        if (role == QLatin1String("receiver")) {
            ReceiverConnection::open(*_hub, this, socket);
        } else if (role == QLatin1String("sender")) {
            const QHostAddress peer = socket->peerAddress();
            const QString address = peer.isNull() ? QStringLiteral("unknown") : peer.toString();
            const QString name =
                query.hasQueryItem(QStringLiteral("name"))
                    ? query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded)
                    : QStringLiteral("Device");
            // Pairing version 2 is asked for by the sender; everyone else gets the PIN proof.
            const int version =
                query.queryItemValue(QStringLiteral("v")) == QLatin1String("2") ? 2 : 1;
            const bool tls = _tlsUpgrades.remove(peerKey(peer, socket->peerPort()));
            // A page in a browser cannot read the certificate it was served, so it cannot bind
            // its run to it: it says so, and gets the run of a plain connection.
            const bool unbound =
                version == PairingV2::version &&
                query.queryItemValue(QStringLiteral("bind")) == QLatin1String("none");
            SenderConnection::accept(
                *_hub, this, socket,
                {.address = address,
                 .name = name,
                 .version = version,
                 .fingerprint = tls && !unbound ? _tlsFingerprint : QByteArray(),
                 .unbound = unbound});
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
}
