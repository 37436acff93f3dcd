// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_types.h"

#include <QRect>
#include <QSize>
#include <gst/gst.h>
#include <memory>

namespace gstx {

// A monitor that a share made for itself (the TV as a second screen of this desktop). It belongs
// to the capture source that shows it: destroying it removes the monitor from the desktop.
class VirtualMonitor
{
public:
    // Where the receiver does not say what its screen is.
    static constexpr QSize defaultSize = rtc::VirtualScreenSupport::defaultSize;

    virtual ~VirtualMonitor() = default;

    // Its area of the desktop.
    virtual QRect geometry() const = 0;
    // Gives the monitor another size; the capture follows it. Throws WebRtcError when this
    // desktop cannot (the monitor then keeps its size).
    virtual void resize(QSize size) = 0;

    // `size` kept within what a screen can sensibly be, in even pixels (4:2:0 video needs them);
    // an empty size gives the default. A receiver's word is not trusted to be sane.
    static QSize boundedSize(QSize size);
    // Makes `monitor` belong to `source` (a capture bin): destroyed with it.
    static void attach(GstElement *source, std::unique_ptr<VirtualMonitor> monitor);
    // The monitor that belongs to `source`; null when it shows an existing screen.
    static VirtualMonitor *of(GstElement *source);
};

} // namespace gstx
