// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/x11_screen_capture.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/x11_virtual_monitor.h"
#include "core/webrtc/webrtc_log.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace gstx {

using rtc::WebRtcError;

namespace {

struct DisplayCloser
{
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

QString atomName(Display *display, Atom atom)
{
    if (atom == None)
        return {};
    char *name = XGetAtomName(display, atom);
    const QString result = QString::fromLocal8Bit(name ? name : "");
    if (name)
        XFree(name);
    return result;
}

// ximagesrc over `area` of the X screen; null when it is not installed.
ElementPtr makeXImageSource(const QByteArray &displayName, QRect area)
{
    auto source = makeElement("ximagesrc");
    if (!source)
        return nullptr;
    if (!displayName.isEmpty())
        g_object_set(source.get(), "display-name", displayName.constData(), nullptr);
    // Damage tracking stalls the capture whenever only small parts change; the end coordinates
    // are inclusive.
    g_object_set(source.get(), "use-damage", FALSE, "show-pointer", TRUE, "startx", guint(area.x()),
                 "starty", guint(area.y()), "endx", guint(area.x() + area.width() - 1), "endy",
                 guint(area.y() + area.height() - 1), nullptr);
    return source;
}

} // namespace

X11ScreenCapture::X11ScreenCapture(QByteArray displayName) : _displayName(std::move(displayName)) {}

std::vector<Screen> X11ScreenCapture::screens()
{
    DisplayPtr display(XOpenDisplay(_displayName.isEmpty() ? nullptr : _displayName.constData()));
    if (!display)
        throw WebRtcError("cannot open the X display");
    // What a sender that crashed while it showed the TV's monitor left behind goes first: its
    // monitor would otherwise stand in the list, and its area stay in the screen, for good.
    if (!_leftoverChecked) {
        _leftoverChecked = true;
        X11VirtualMonitor::cleanUp(_displayName);
    }
    const int screenNumber = DefaultScreen(display.get());
    const Window root = RootWindow(display.get(), screenNumber);

    std::vector<Screen> result;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display.get(), &eventBase, &errorBase) &&
        XRRQueryVersion(display.get(), &major, &minor) && (major > 1 || minor >= 5)) {
        int count = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(display.get(), root, True, &count);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo &m = monitors[i];
            if (m.width <= 0 || m.height <= 0)
                continue;
            QString output = atomName(display.get(), m.name);
            // The TV's monitor is listed as what makes it, not as a screen of its own.
            if (output.toLatin1() == X11VirtualMonitor::monitorName)
                continue;
            if (output.isEmpty())
                output = QString::number(i);
            Screen screen;
            // The output's name stays the same while the monitor is plugged in the same port,
            // unlike its position in the list.
            screen.source.id = QStringLiteral("screen:") + output;
            screen.source.name =
                QStringLiteral("%1 (%2×%3)").arg(output).arg(m.width).arg(m.height);
            screen.source.type = rtc::DesktopSource::Type::Screen;
            screen.geometry = QRect(m.x, m.y, m.width, m.height);
            screen.primary = m.primary;
            result.push_back(screen);
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (result.empty()) {
        // No RandR 1.5: the whole X screen is the one monitor.
        Screen screen;
        screen.source.id = QStringLiteral("screen:0");
        screen.source.name = QStringLiteral("Screen");
        screen.geometry = QRect(0, 0, DisplayWidth(display.get(), screenNumber),
                                DisplayHeight(display.get(), screenNumber));
        screen.primary = true;
        result.push_back(screen);
    }
    if (virtualScreenSupport().method == rtc::VirtualScreenSupport::Method::X11) {
        Screen entry;
        entry.source.id = virtualScreenId;
        entry.source.type = rtc::DesktopSource::Type::VirtualScreen;
        entry.geometry = QRect(QPoint(), VirtualMonitor::defaultSize);
        result.push_back(entry);
    }
    return result;
}

rtc::VirtualScreenSupport X11ScreenCapture::virtualScreenSupport()
{
    return X11VirtualMonitor::support(_displayName);
}

QCoro::Task<ElementPtr> X11ScreenCapture::makeSource(const Screen &screen, int frameRate)
{
    if (screen.source.type != rtc::DesktopSource::Type::VirtualScreen)
        co_return makeCapture(screen.geometry, frameRate);
    auto monitor = X11VirtualMonitor::make(_displayName, screen.geometry.size());
    ElementPtr bin = makeCapture(monitor->geometry(), frameRate);
    VirtualMonitor::attach(bin.get(), std::move(monitor));
    co_return bin;
}

ElementPtr X11ScreenCapture::makeCapture(QRect g, int frameRate)
{
    auto bin = ElementPtr(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
    auto source = makeXImageSource(_displayName, g);
    auto caps = makeElement("capsfilter");
    if (!source || !caps)
        throw WebRtcError("ximagesrc is not installed");
    CapsPtr filter(
        gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, frameRate, 1, nullptr));
    g_object_set(caps.get(), "caps", filter.get(), nullptr);
    gst_bin_add_many(GST_BIN(bin.get()), source.get(), caps.get(), nullptr); // the bin refs them
    if (!gst_element_link(source.get(), caps.get()))
        throw WebRtcError("the screen capture cannot be linked");
    PadPtr pad(gst_element_get_static_pad(caps.get(), "src"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));

    // Opening the display now turns a capture that cannot work into an error here, not later.
    if (gst_element_set_state(source.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(source.get(), GST_STATE_NULL);
        throw WebRtcError("the X display cannot be captured");
    }
    gst_element_set_state(source.get(), GST_STATE_NULL);
    qCDebug(lcWebRtc) << "Screen capture of" << g << "at" << frameRate << "fps";
    return bin;
}

} // namespace gstx
