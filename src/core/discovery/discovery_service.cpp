// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/discovery/discovery_service.h"

#include "core/discovery/discovery_log.h"

#include <QHash>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

Q_LOGGING_CATEGORY(lcDiscovery, "glimmora.discovery")

namespace {

constexpr auto kBindMode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

void closeSocket(QUdpSocket *&socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

void stopTimer(QTimer *&timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}

} // namespace

DiscoveryService::DiscoveryService(QObject *parent) : DiscoveryService(Settings(), parent) {}

DiscoveryService::DiscoveryService(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings))
{}

DiscoveryService::~DiscoveryService() = default;

QByteArray DiscoveryService::beacon(const QString &id)
{
    const nlohmann::ordered_json json = {
        {"id", id.toStdString()}, {"name", "Glimmora-TV"}, {"port", 8788}, {"role", "receiver"}};
    return QByteArray::fromStdString(
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void DiscoveryService::startBroadcasting(const QString &id)
{
    stopBroadcasting();
    _beacon = beacon(id);
    // Qt switches the broadcast option on for every UDP socket it creates.
    _broadcastSocket = new QUdpSocket(this);
    if (!_broadcastSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0, kBindMode)) {
        qCDebug(lcDiscovery) << "Cannot bind the beacon socket:" << _broadcastSocket->errorString();
        return;
    }
    _sendBeacon();
    _broadcastTimer = new QTimer(this);
    QObject::connect(_broadcastTimer, &QTimer::timeout, this, &DiscoveryService::_sendBeacon);
    _broadcastTimer->start(_settings.beaconInterval);
}

void DiscoveryService::stopBroadcasting()
{
    stopTimer(_broadcastTimer);
    closeSocket(_broadcastSocket);
}

void DiscoveryService::_sendBeacon()
{
    if (!_broadcastSocket)
        return;
    // Unsent beacons are not retried: the next tick sends another.
    _broadcastSocket->writeDatagram(_beacon, _settings.target, _settings.port);
}

void DiscoveryService::startListening()
{
    if (_listenSocket)
        return;
    auto *socket = new QUdpSocket(this);
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), _settings.port, kBindMode)) {
        qCDebug(lcDiscovery) << "Cannot listen for beacons:" << socket->errorString();
        socket->deleteLater();
        return;
    }
    _listenSocket = socket;
    QObject::connect(socket, &QUdpSocket::readyRead, this, &DiscoveryService::_readDatagrams);
    _cleanupTimer = new QTimer(this);
    QObject::connect(_cleanupTimer, &QTimer::timeout, this, &DiscoveryService::_cleanupStalePeers);
    _cleanupTimer->start(_settings.cleanupInterval);
}

void DiscoveryService::stopListening()
{
    stopTimer(_cleanupTimer);
    closeSocket(_listenSocket);
    _peers.clear();
    _notifyListeners();
}

void DiscoveryService::dispose()
{
    stopBroadcasting();
    stopListening();
    _disposed = true;
}

bool DiscoveryService::isBroadcasting() const
{
    return _broadcastTimer != nullptr;
}

bool DiscoveryService::isListening() const
{
    return _listenSocket != nullptr;
}

quint16 DiscoveryService::listeningPort() const
{
    return _listenSocket ? _listenSocket->localPort() : 0;
}

QList<DiscoveredDevice> DiscoveryService::devices() const
{
    return QList<DiscoveredDevice>(_peers.begin(), _peers.end());
}

void DiscoveryService::_readDatagrams()
{
    // Qt arms the next read notification only when a datagram is read: a handler that returns
    // without reading (say because hasPendingDatagrams() said no after a wake-up with nothing to
    // take, as when the kernel drops a datagram with a bad checksum) leaves the socket deaf for
    // good. So the first read happens whatever is pending, and reading goes on until the socket
    // is empty, zero-length datagrams included (their size is 0, not -1).
    QByteArray buffer(maxDatagramSize + 1, Qt::Uninitialized);
    for (int read = 0; read < maxDatagramsPerTurn && _listenSocket; ++read) {
        QHostAddress source;
        // One byte more than allowed tells an oversized datagram from one of exactly the limit;
        // the rest of a larger one is discarded by the read.
        const qint64 size = _listenSocket->readDatagram(buffer.data(), buffer.size(), &source);
        if (size < 0)
            return;
        if (size <= maxDatagramSize)
            _handleDatagram(QByteArray(buffer.constData(), size), source);
        // Reading an empty socket would report an error; asking first does not.
        if (!_listenSocket || _listenSocket->pendingDatagramSize() < 0)
            return;
    }
    // A flood is read over several turns of the loop, so that timers and the UI still get theirs.
    // The read above re-armed the notification, and the socket is still readable.
}

void DiscoveryService::_handleDatagram(const QByteArray &payload, const QHostAddress &source)
{
    const QString address = source.toString();
    auto device = DiscoveredDevice::fromDatagram(payload, address, _now());
    if (!device)
        return;

    const auto it = std::find(_peers.begin(), _peers.end(), *device);
    if (it != _peers.end()) {
        // Only the time moves; what was first heard under this id stays.
        it->setLastSeen(_now());
        return;
    }
    // Not logged: a flood would only turn into a flood of log lines.
    if (!_makeRoomFor(address))
        return;
    _peers.push_back(std::move(*device));
    _notifyListeners();
}

bool DiscoveryService::_makeRoomFor(const QString &address)
{
    QHash<QString, int> perAddress;
    for (const DiscoveredDevice &peer : _peers)
        ++perAddress[peer.address()];
    const int fromSameAddress = perAddress.value(address);
    if (fromSameAddress >= maxPeersPerAddress)
        return false;
    if (int(_peers.size()) < maxPeers)
        return true;
    // Full: the newcomer takes the place of the latest entry of the address that holds the most,
    // as long as that address holds more than the newcomer's would. A real receiver, one id from
    // its own address, therefore always finds room, however many ids others make up.
    const auto biggest = std::max_element(perAddress.cbegin(), perAddress.cend());
    if (*biggest <= fromSameAddress + 1)
        return false;
    const auto latest = std::find_if(_peers.rbegin(), _peers.rend(), [&](const auto &peer) {
        return peer.address() == biggest.key();
    });
    _peers.erase(std::next(latest).base());
    return true;
}

void DiscoveryService::_cleanupStalePeers()
{
    const QDateTime now = _now();
    const qint64 maxAge = _settings.maxAge.count();
    const auto removed = std::erase_if(_peers, [&](const DiscoveredDevice &peer) {
        return peer.lastSeen().msecsTo(now) > maxAge;
    });
    if (removed > 0)
        _notifyListeners();
}

void DiscoveryService::_notifyListeners()
{
    if (_disposed)
        return;
    QMetaObject::invokeMethod(
        this, [this, list = devices()] { Q_EMIT devicesChanged(list); }, Qt::QueuedConnection);
}

QDateTime DiscoveryService::_now() const
{
    return _settings.clock ? _settings.clock() : QDateTime::currentDateTime();
}
