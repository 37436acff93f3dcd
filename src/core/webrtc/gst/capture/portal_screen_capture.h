// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/restore_token_store.h"
#include "core/webrtc/gst/capture/screen_capture.h"

#include <QDBusConnection>
#include <chrono>
#include <optional>

namespace gstx {

// The screen of a Wayland session, through the ScreenCast portal: the desktop, not this program,
// knows the monitors and lets the user pick one in its own dialog, so the list holds a single
// entry that stands for that choice. The chosen monitor arrives as a PipeWire stream.
//
// The portal's restore token is kept in the store that the application gave the engine, so that
// the next share of the same monitor does not ask again where the desktop allows that.
//
// A monitor for the share is made by sway itself (a headless output, SwayOutput), or elsewhere
// offered by the desktop's own dialog where its portal has the virtual source type (GNOME 43,
// KDE Plasma 5.27 and later); either way it is then captured through the portal.
class PortalScreenCapture : public ScreenCapture
{
public:
    static const QString sourceId; // "portal:screen"

    // `restoreTokens` may be null: every share then asks. `bus` is where the portal is asked.
    explicit PortalScreenCapture(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens = {},
                                 QDBusConnection bus = QDBusConnection::sessionBus());

    std::vector<Screen> screens() override;
    // Sway where sway answers on its IPC socket; else Portal where the portal offers the virtual
    // source type. Otherwise PortalTooOld on GNOME and KDE (their later versions offer it) and
    // UnknownCompositor elsewhere.
    rtc::VirtualScreenSupport virtualScreenSupport() override;
    QCoro::Task<ElementPtr> makeSource(const Screen &screen, int frameRate) override;

private:
    std::shared_ptr<rtc::RestoreTokenStore> _restoreTokens;
    QDBusConnection _bus;
    // The portal's source types, once it answered: they change only with the desktop's version.
    std::optional<uint> _sourceTypes;
    // When it was last asked without an answer: a portal that does not answer costs the caller
    // the whole wait, which is not paid on every listing of the screens.
    std::optional<std::chrono::steady_clock::time_point> _sourceTypesMissed;

    struct FrameGate;
    static GstPadProbeReturn onFrame(GstPad *pad, GstPadProbeInfo *info, gpointer gate);
};

} // namespace gstx
