// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <optional>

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
    // The portal's source types, a bit set.
    enum SourceType : uint { Monitor = 1, Window = 2, Virtual = 4 };

    // What the dialog offers.
    enum class Offer {
        Monitors,          // the existing monitors
        MonitorsOrVirtual, // and a new monitor made for this cast, where the desktop can
    };

    // The stream of the chosen monitor, read with pipewiresrc fd=<fd> path=<nodeId>.
    struct Stream
    {
        QDBusUnixFileDescriptor pipeWire;
        quint32 nodeId = 0;
        QSize size;      // as the portal reports it; empty when it does not
        QPoint position; // on the desktop, where the portal reports it
        // What was chosen (a SourceType); 0 when the portal does not say (before version 3).
        uint sourceType = 0;
    };

    // The source types the portal offers (AvailableSourceTypes); none when there is no portal
    // or it does not answer within `timeoutMs`. Blocks.
    static std::optional<uint>
    availableSourceTypes(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 3000);

    explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast &) = delete;
    PortalScreenCast &operator=(const PortalScreenCast &) = delete;

    // Asks for one monitor, with the pointer drawn in when the desktop offers that, and opens its
    // stream. A `restoreToken` from an earlier grant lets the desktop share the same monitor
    // again without asking, where it allows that. Throws WebRtcError with a text the user can act
    // on: no portal, the dialog cancelled, sharing refused, PipeWire unreachable. Call once.
    //
    // With Offer::MonitorsOrVirtual the dialog also offers a new monitor, where the portal has
    // that source type (else it offers the monitors alone); such a request neither uses nor asks
    // for a restore token, see start().
    QCoro::Task<Stream> start(QString restoreToken = {}, Offer offer = Offer::Monitors);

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
