// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QSize>
#include <QString>

namespace gstx {

// A screen cast through the XDG desktop portal's ScreenCast interface, the way a Wayland desktop
// lets a program see a monitor: the desktop asks the user which monitor to share (in its own
// dialog), then hands out a PipeWire connection that carries only that monitor's stream.
//
// The grant lasts as long as this object: destroying it ends the portal session, and with it the
// stream.
class PortalScreenCast
{
public:
    // The stream of the chosen monitor, read with pipewiresrc fd=<fd> path=<nodeId>.
    struct Stream
    {
        QDBusUnixFileDescriptor pipeWire;
        quint32 nodeId = 0;
        QSize size; // as the portal reports it; empty when it does not
    };

    explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast &) = delete;
    PortalScreenCast &operator=(const PortalScreenCast &) = delete;

    // Asks for one monitor, with the pointer drawn in when the desktop offers that, and opens its
    // stream. A `restoreToken` from an earlier grant lets the desktop share the same monitor
    // again without asking, where it allows that. Throws WebRtcError with a text the user can act
    // on: no portal, the dialog cancelled, sharing refused, PipeWire unreachable. Call once.
    QCoro::Task<Stream> start(QString restoreToken = {});

    // The token that stands for this grant, for the next start(); empty when the desktop gives
    // none (older portals, or a grant it does not keep).
    const QString &restoreToken() const { return _restoreToken; }

private:
    QCoro::Task<uint> _version();

    QDBusConnection _bus;
    QString _session;
    // Held for as long as the grant: pipewiresrc connects through it when it starts, later.
    QDBusUnixFileDescriptor _pipeWire;
    QString _restoreToken;
};

} // namespace gstx
