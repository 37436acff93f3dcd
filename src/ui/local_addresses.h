// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The machine's IPv4 addresses that a sender on the LAN can reach, best first.
class LocalAddresses
{
public:
    struct Interface
    {
        QString name;
        bool upAndRunning = false;
        bool loopback = false;
        QStringList ipv4; // dotted decimal, in the platform's order
    };

    // The machine's interfaces, as the platform reports them, in order.
    static QList<Interface> interfaces();
    // The interface of the IPv4 default route with the lowest metric; empty when there is none
    // or the platform does not say.
    static QString defaultRouteInterface();
    // The same, read from the text of Linux's /proc/net/route.
    static QString defaultRouteInterface(const QByteArray &procNetRoute);

    // The addresses of interfaces that are up and running, leaving out loopback (127/8) and
    // link-local (169.254/16) addresses: the default route's interface first (a container bridge
    // or VPN listed before it would give an address nobody can reach), then the others in the
    // platform's order.
    static QStringList order(const QList<Interface> &interfaces, const QString &defaultInterface);
    static QStringList list() { return order(interfaces(), defaultRouteInterface()); }
};
