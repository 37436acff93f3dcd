// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/discovery/discovered_device.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <chrono>
#include <functional>
#include <vector>

class QTimer;
class QUdpSocket;

// Receivers on the LAN: a receiver broadcasts a small JSON beacon every two seconds; a sender
// listens for beacons, keeps the receivers heard recently in the order first heard, and publishes
// the list whenever a receiver appears or leaves. Each role uses one half. Nothing here ever
// reports an error: a port that cannot be bound leaves the service silent.
class DiscoveryService : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 beaconPort = 41337;
    // Far above any real beacon (about 80 bytes); larger datagrams are dropped unread.
    static constexpr qint64 maxDatagramSize = 4096;
    // Datagrams read in one turn of the event loop; more wait for the next turn.
    static constexpr int maxDatagramsPerTurn = 64;
    // Bounds against a flood of made-up beacons: a real receiver sends one id from its own
    // address, so a limit per source address never touches it, and when the whole table is full
    // an address with a single id still displaces one from an address with many.
    static constexpr int maxPeersPerAddress = 8;
    static constexpr int maxPeers = 256;

    struct Settings
    {
        // Where beacons go, and the port listened on (0 picks a free one). Tests point these at
        // loopback; the product always uses the limited broadcast address and port 41337.
        QHostAddress target = QHostAddress(QHostAddress::Broadcast);
        quint16 port = beaconPort;
        std::chrono::milliseconds beaconInterval = std::chrono::seconds(2);
        std::chrono::milliseconds cleanupInterval = std::chrono::seconds(3);
        std::chrono::milliseconds maxAge = std::chrono::seconds(8);
        // The local clock unless set (tests move time forward with it).
        std::function<QDateTime()> clock;
    };

    explicit DiscoveryService(QObject *parent = nullptr);
    explicit DiscoveryService(Settings settings, QObject *parent = nullptr);
    ~DiscoveryService() override;

    // (Re)starts beacons carrying `id`: one at once, then one every beacon interval.
    void startBroadcasting(const QString &id);
    void stopBroadcasting();
    // Starts listening unless already listening.
    void startListening();
    // Stops listening, forgets every receiver and publishes an empty list.
    void stopListening();
    // Stops both halves; no list is published afterwards.
    void dispose();

    bool isBroadcasting() const;
    bool isListening() const;
    // The port the listener is bound to, 0 when not listening.
    quint16 listeningPort() const;
    // The receivers heard, in the order first heard.
    QList<DiscoveredDevice> devices() const;

    // {"id":…,"name":"Glimmora-TV","port":8788,"role":"receiver"}, compact, UTF-8.
    static QByteArray beacon(const QString &id);

Q_SIGNALS:
    // A copy of the list after a receiver appeared or left, or after listening stopped. Always
    // delivered from a later turn of the event loop, never inside the call that caused it.
    void devicesChanged(const QList<DiscoveredDevice> &devices);

private:
    void _sendBeacon();
    void _readDatagrams();
    void _handleDatagram(const QByteArray &payload, const QHostAddress &source);
    // False when a new receiver from `address` must be ignored; may drop another entry.
    bool _makeRoomFor(const QString &address);
    void _cleanupStalePeers();
    void _notifyListeners();
    QDateTime _now() const;

    Settings _settings;
    QUdpSocket *_listenSocket = nullptr;
    QUdpSocket *_broadcastSocket = nullptr;
    QTimer *_broadcastTimer = nullptr;
    QTimer *_cleanupTimer = nullptr;
    QByteArray _beacon;
    std::vector<DiscoveredDevice> _peers; // in the order first heard
    bool _disposed = false;
};
