// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// One receiver heard on the local network. Its identity is its id: two devices with the same id
// are the same device, wherever and whenever they were heard.
class DiscoveredDevice
{
public:
    static constexpr qint64 defaultPort = 8788;

    // An empty device, for containers and the meta-type system.
    DiscoveredDevice() = default;
    DiscoveredDevice(QString id, QString name, QString address, qint64 port, QString role,
                     QDateTime lastSeen = QDateTime::currentDateTime());

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    // Where the beacon came from, dotted IPv4; never taken from the beacon itself.
    const QString &address() const { return _address; }
    qint64 port() const { return _port; }
    const QString &role() const { return _role; }
    const QDateTime &lastSeen() const { return _lastSeen; }
    void setLastSeen(QDateTime time) { _lastSeen = std::move(time); }

    // address ":" port, for example 192.168.1.20:8788.
    QString endpoint() const;
    // The beacon's shape: "id", "name", "port", "role" in this order.
    nlohmann::ordered_json toJson() const;

    // Reads a beacon's text heard from `sourceAddress`. Every member may be absent or null; one
    // of the wrong type (a "port" that is text or has a fraction) rejects the whole beacon.
    // Defaults: port 8788, name "Bilinmeyen Cihaz", role "receiver", id = source ":" port.
    static std::optional<DiscoveredDevice> tryParse(const QString &text,
                                                    const QString &sourceAddress,
                                                    QDateTime seen = QDateTime::currentDateTime());

    // A datagram's payload as the listener takes it: strict UTF-8 (any malformed byte sequence
    // rejects it), then tryParse.
    static std::optional<DiscoveredDevice>
    fromDatagram(const QByteArray &payload, const QString &sourceAddress,
                 QDateTime seen = QDateTime::currentDateTime());

    friend bool operator==(const DiscoveredDevice &a, const DiscoveredDevice &b)
    {
        return a._id == b._id;
    }
    friend size_t qHash(const DiscoveredDevice &device, size_t seed = 0)
    {
        return qHash(device._id, seed);
    }

private:
    QString _id;
    QString _name;
    QString _address;
    qint64 _port = defaultPort;
    QString _role;
    QDateTime _lastSeen;
};
