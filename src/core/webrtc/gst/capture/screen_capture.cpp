// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/screen_capture.h"

#include "core/webrtc/gst/capture/portal_screen_capture.h"
#include "core/webrtc/gst/capture/x11_screen_capture.h"

namespace gstx {

const QString ScreenCapture::virtualScreenId = QStringLiteral("virtual:tv");

bool ScreenCapture::isWaylandSession()
{
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (type == "wayland")
        return true;
    if (type == "x11")
        return false;
    // No session type (a program started outside the login manager's session): a Wayland
    // display wins, since an X server next to it is only Xwayland.
    return !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

std::unique_ptr<ScreenCapture>
ScreenCapture::forSession(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens)
{
    // On Wayland an X screen grab sees X clients only (under Xwayland), never the desktop: the
    // desktop shares its screen only through the portal.
    if (isWaylandSession())
        return std::make_unique<PortalScreenCapture>(std::move(restoreTokens));
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return nullptr;
    return std::make_unique<X11ScreenCapture>(display);
}

} // namespace gstx
