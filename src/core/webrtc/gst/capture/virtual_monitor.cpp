// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/virtual_monitor.h"

#include <algorithm>

namespace gstx {

namespace {

// Key under which attach stores the monitor and of finds it again; both must use this same string.
constexpr const char *dataKey = "glimmora-virtual-monitor";
// From a small laptop panel up to 8K.
constexpr QSize smallest{640, 360};
constexpr QSize largest{7680, 4320};

} // namespace

QSize VirtualMonitor::boundedSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return defaultSize;
    // Clamped, then rounded down to even: 1921×1081 gives 1920×1080, and 100×5000 gives 640×4320.
    return {std::clamp(size.width(), smallest.width(), largest.width()) & ~1,
            std::clamp(size.height(), smallest.height(), largest.height()) & ~1};
}

void VirtualMonitor::attach(GstElement *source, std::unique_ptr<VirtualMonitor> monitor)
{
    // GLib deletes the monitor when the element is finalized, and also deletes an earlier one when
    // attach is called again on the same source.
    g_object_set_data_full(G_OBJECT(source), dataKey, monitor.release(),
                           [](gpointer data) { delete static_cast<VirtualMonitor *>(data); });
}

VirtualMonitor *VirtualMonitor::of(GstElement *source)
{
    return source ? static_cast<VirtualMonitor *>(g_object_get_data(G_OBJECT(source), dataKey))
                  : nullptr;
}

} // namespace gstx
