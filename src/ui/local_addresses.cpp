// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/local_addresses.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <limits>

QList<LocalAddresses::Interface> LocalAddresses::interfaces()
{
    QList<Interface> result;
    // Every interface Qt reports becomes one entry, including down and loopback ones. The
    // filtering is left to order().
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        Interface entry;
        entry.name = iface.name();
        const auto flags = iface.flags();
        entry.upAndRunning =
            flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        entry.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        // Only IPv4 addresses are kept; IPv6 entries are dropped.
        for (const QNetworkAddressEntry &address : iface.addressEntries())
            if (address.ip().protocol() == QAbstractSocket::IPv4Protocol)
                entry.ipv4 << address.ip().toString();
        result << entry;
    }
    return result;
}

QString LocalAddresses::defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    // If the file cannot be opened, no default interface is known, and order() then puts no
    // interface first.
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    return defaultRouteInterface(routes.readAll());
}

QString LocalAddresses::defaultRouteInterface(const QByteArray &procNetRoute)
{
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; hexadecimal fields.
    QString best;
    uint bestMetric = std::numeric_limits<uint>::max();
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // The loop starts at 1 to skip the header line. The empty piece after the final newline has
    // too few fields and is skipped too.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified turns the tabs between columns into single spaces, so split(' ') yields one
        // field per column.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        // Only the destination's parse is checked. A bad flags, mask or metric field reads as 0.
        const uint destination = fields.at(1).toUInt(&ok, 16);
        const uint flags = fields.at(3).toUInt(nullptr, 16);
        const uint mask = fields.at(7).toUInt(nullptr, 16);
        const uint metric = fields.at(6).toUInt(nullptr, 10);
        constexpr uint routeUp = 0x1;
        // A default route has destination 0 and mask 0, and must carry the up flag.
        if (!ok || destination != 0 || mask != 0 || !(flags & routeUp))
            continue;
        // The lowest metric wins. On a tie the earlier line keeps its place, because the
        // comparison is strict.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLatin1(fields.at(0));
        }
    }
    return best;
}

QStringList LocalAddresses::order(const QList<Interface> &interfaces,
                                  const QString &defaultInterface)
{
    auto usable = [](const QString &text) {
        const QHostAddress address(text);
        return !address.isNull() && !address.isLoopback() &&
               !address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16);
    };
    QStringList first;
    QStringList rest;
    for (const Interface &iface : interfaces) {
        if (!iface.upAndRunning || iface.loopback)
            continue;
        QStringList &target = iface.name == defaultInterface ? first : rest;
        for (const QString &address : iface.ipv4)
            if (usable(address))
                target << address;
    }
    return first + rest;
}
