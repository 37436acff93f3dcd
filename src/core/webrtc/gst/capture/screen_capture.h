// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/restore_token_store.h"
#include "core/webrtc/engine/rtc_types.h"
#include "core/webrtc/gst/base/gst_ptr.h"

#include <QCoro/QCoroTask>
#include <QRect>
#include <memory>
#include <vector>

namespace gstx {

// One capturable monitor: its source (id and name, as listed) and its area of the desktop. For
// the entry that makes a monitor (source type VirtualScreen), the area's size is the size asked
// for and its place is chosen when the monitor is made.
struct Screen
{
    rtc::DesktopSource source;
    QRect geometry;
    bool primary = false;
};

// How this session's screens are listed and captured. One implementation per display system;
// the rest of the engine only sees raw video coming out of the element it makes.
class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;

    // The capture for the running session, or null when there is none this engine can use.
    // `restoreTokens` keeps a desktop's grant for the next share (may be null).
    static std::unique_ptr<ScreenCapture>
    forSession(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens);
    // Whether this process runs in a Wayland session, as its environment tells.
    static bool isWaylandSession();

    // The id of the entry that makes a monitor for the share, where the desktop can.
    static const QString virtualScreenId;

    // Throws WebRtcError when the display cannot be asked. Lists the entry that makes a monitor
    // last, where virtualScreenSupport() has a method; never a monitor made that way.
    virtual std::vector<Screen> screens() = 0;
    // Whether makeSource() can make a monitor for the share here, and how. Asks the desktop:
    // not free, but not slow either.
    virtual rtc::VirtualScreenSupport virtualScreenSupport() { return {}; }
    // A source of raw video of `screen` at `frameRate`, not yet started. Throws WebRtcError.
    // Asynchronous: on some desktops the user is asked first. For the entry that makes a monitor,
    // the monitor is made here and belongs to the source (VirtualMonitor::attach): it is removed
    // when the source is destroyed.
    virtual QCoro::Task<ElementPtr> makeSource(const Screen &screen, int frameRate) = 0;
    // Whether makeSource() may show the desktop's own dialog.
    virtual bool asksUser() const { return true; }
};

} // namespace gstx
