// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_types.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace gstx {

// A monitor of an X screen that exists only for the share: the screen grows by an area to the
// right of everything on it, and a RandR 1.5 monitor with no output is declared over that area.
// Window managers that honour RandR monitors treat it as a screen of its own (windows maximise on
// it, the pointer reaches it), and ximagesrc captures its rectangle.
//
// One such monitor per X display and process: a share that starts again while the last one's
// capture is still winding down (a resumed share) gets the same monitor, with the windows moved
// onto it still there. It is removed, and the screen shrinks back, when the last capture that
// shows it is gone. The root window carries a note of who made it and the screen's size before,
// so that what a crashed process leaves behind is removed at the next start (cleanUp()).
class X11VirtualMonitor : public VirtualMonitor
{
public:
    // The monitor's name, as RandR lists it.
    static const QByteArray monitorName;

    // Whether `displayName`'s X server and desktop can have such a monitor.
    static rtc::VirtualScreenSupport support(const QByteArray &displayName);
    // Makes the monitor of `size` (or gives this process's existing one `size`), to the right of
    // the existing monitors. Throws WebRtcError with what the user can act on.
    static std::unique_ptr<X11VirtualMonitor> make(const QByteArray &displayName, QSize size);
    // Removes a monitor that a process which has ended (a crash, a kill) left on the display,
    // and gives the screen its size back. One that a running process shows is left alone.
    // Returns whether something was removed.
    static bool cleanUp(const QByteArray &displayName);

    ~X11VirtualMonitor() override;

    QRect geometry() const override;
    void resize(QSize size) override;

    class Shared;

private:
    explicit X11VirtualMonitor(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> _shared;
};

} // namespace gstx
