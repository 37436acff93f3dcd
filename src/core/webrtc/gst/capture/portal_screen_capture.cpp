// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/portal_screen_capture.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/portal_screen_cast.h"
#include "core/webrtc/gst/capture/sway_output.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"
#include "core/webrtc/webrtc_log.h"

#include <algorithm>

namespace gstx {

using rtc::WebRtcError;

const QString PortalScreenCapture::sourceId = QStringLiteral("portal:screen");

namespace {

// With nothing changing on the screen the portal sends no frame at all; a receiver that joins
// then, or lost the one key frame, would wait for the next change. The last frame is sent again
// this often instead.
constexpr guint keepAliveMs = 100;

// A monitor that the desktop made for the cast, in its own dialog. It is the desktop's: it goes
// when the portal session is closed, which destroying the cast does.
class PortalVirtualMonitor : public VirtualMonitor
{
public:
    PortalVirtualMonitor(std::unique_ptr<PortalScreenCast> cast, QRect geometry)
        : _cast(std::move(cast)), _geometry(geometry)
    {}
    QRect geometry() const override { return _geometry; }
    // The portal has no call that sizes a monitor: the desktop chose the size (GNOME and KDE
    // make it as large as their own dialog says), and the receiver scales the picture.
    void resize(QSize) override
    {
        throw WebRtcError("the desktop decides the size of the monitor it made for the share");
    }

private:
    std::unique_ptr<PortalScreenCast> _cast;
    QRect _geometry;
};

} // namespace

PortalScreenCapture::PortalScreenCapture(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens,
                                         QDBusConnection bus)
    : _restoreTokens(std::move(restoreTokens)), _bus(std::move(bus))
{}

struct PortalScreenCapture::FrameGate
{
    GstClockTime minInterval;
    GstClockTime last = GST_CLOCK_TIME_NONE;
};

GstPadProbeReturn PortalScreenCapture::onFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *gate = static_cast<FrameGate *>(data);
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return GST_PAD_PROBE_OK;
    if (GST_CLOCK_TIME_IS_VALID(gate->last) && pts > gate->last &&
        pts - gate->last < gate->minInterval)
        return GST_PAD_PROBE_DROP;
    gate->last = pts;
    return GST_PAD_PROBE_OK;
}

std::vector<Screen> PortalScreenCapture::screens()
{
    Screen screen;
    screen.source.id = sourceId;
    screen.source.name = QStringLiteral("Sistem penceresinde seçilen ekran");
    screen.source.type = rtc::DesktopSource::Type::Screen;
    screen.primary = true;
    std::vector<Screen> screens{screen};
    if (virtualScreenSupport().method != rtc::VirtualScreenSupport::Method::None) {
        Screen made;
        made.source.id = virtualScreenId;
        made.source.type = rtc::DesktopSource::Type::VirtualScreen;
        made.geometry = QRect(QPoint(), VirtualMonitor::defaultSize);
        screens.push_back(made);
    }
    return screens;
}

rtc::VirtualScreenSupport PortalScreenCapture::virtualScreenSupport()
{
    using Support = rtc::VirtualScreenSupport;
    const QString sway = SwayIpc::socketPath();
    if (!sway.isEmpty() && SwayIpc(sway).reachable())
        return {Support::Method::Sway, Support::Lack::None};
    constexpr auto askAgainAfter = std::chrono::seconds(30);
    const auto now = std::chrono::steady_clock::now();
    if (!_sourceTypes && (!_sourceTypesMissed || now - *_sourceTypesMissed >= askAgainAfter)) {
        _sourceTypes = PortalScreenCast::availableSourceTypes(_bus);
        if (!_sourceTypes)
            _sourceTypesMissed = now;
    }
    if (_sourceTypes && (*_sourceTypes & PortalScreenCast::Virtual))
        return {Support::Method::Portal, Support::Lack::None};
    // GNOME from 43 on and KDE Plasma from 5.27 on offer a new monitor in their dialog: an older
    // one (or one without its portal) only needs updating. Of another desktop whose portal offers
    // none, nobody can say whether any version would.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    const bool offersInLaterVersions =
        desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive) ||
        desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    return {Support::Method::None,
            offersInLaterVersions ? Support::Lack::PortalTooOld : Support::Lack::UnknownCompositor};
}

QCoro::Task<ElementPtr> PortalScreenCapture::makeSource(const Screen &screen, int frameRate)
{
    // Checked before the user is asked anything: a dialog whose answer cannot be used helps
    // nobody.
    auto source = makeElement("pipewiresrc");
    if (!source) {
        throw WebRtcError("GStreamer's PipeWire plug-in (pipewiresrc) is not installed, and a "
                          "Wayland desktop shares its screen only through PipeWire",
                          WebRtcError::Unavailable);
    }

    auto cast = std::make_unique<PortalScreenCast>(_bus);
    PortalScreenCast::Stream stream;
    // The monitor made for the share; it takes the cast along, to end it before it goes.
    std::unique_ptr<VirtualMonitor> monitor;
    if (screen.source.type == rtc::DesktopSource::Type::VirtualScreen) {
        // Neither kind of made monitor touches the restore token of the store: it stands for the
        // existing monitor that the plain share shows (see PortalScreenCast::start).
        const auto support = virtualScreenSupport();
        if (support.method == rtc::VirtualScreenSupport::Method::Sway) {
            // Made before the dialog, so that the chooser lists it. xdg-desktop-portal-wlr asks
            // the user which output to cast in its own chooser (or takes the one its
            // configuration names): nothing in the portal lets a program name the output. Only
            // the grant of an earlier share, of the same output taken again, spares the
            // question.
            auto output = SwayOutput::make(SwayIpc::socketPath(), screen.geometry.size());
            stream = co_await cast->start(output->restoreToken());
            output->keepRestoreToken(cast->restoreToken());
            output->holdCast(std::move(cast));
            monitor = std::move(output);
        } else if (support.method == rtc::VirtualScreenSupport::Method::Portal) {
            stream = co_await cast->start({}, PortalScreenCast::Offer::MonitorsOrVirtual);
            // The dialog offers the existing monitors too; a portal before version 3 does not
            // say which kind was chosen, and the new monitor is then taken to be it.
            if (!(stream.sourceType & PortalScreenCast::Monitor)) {
                monitor = std::make_unique<PortalVirtualMonitor>(
                    std::move(cast), QRect(stream.position, stream.size));
            }
        } else {
            throw WebRtcError("this desktop cannot make a monitor for the share",
                              WebRtcError::Unavailable);
        }
    } else {
        // Held by this frame: the capture may be replaced while the user answers the dialog.
        const auto tokens = _restoreTokens;
        const QString restoreToken = tokens ? tokens->restoreToken() : QString();
        stream = co_await cast->start(restoreToken);
        // A grant the desktop did not keep leaves no stale token behind.
        if (tokens)
            tokens->setRestoreToken(cast->restoreToken());
    }

    auto bin = ElementPtr(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
    // pipewiresrc connects through its own duplicate of the descriptor.
    g_object_set(source.get(), "fd", stream.pipeWire.fileDescriptor(), "path",
                 QByteArray::number(stream.nodeId).constData(), "keepalive-time", keepAliveMs,
                 "do-timestamp", TRUE, nullptr);
    gst_bin_add(GST_BIN(bin.get()), source.get()); // the bin refs it
    PadPtr pad(gst_element_get_static_pad(source.get(), "src"));
    // The desktop sends frames as the screen changes, up to its own rate, with no fixed frame
    // rate (videorate cannot take that). Frames that come sooner than the asked rate allows are
    // dropped right here, so none waits for the next one.
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &PortalScreenCapture::onFrame,
                      new FrameGate{GstClockTime(GST_SECOND / std::max(1, frameRate) * 3 / 4)},
                      [](gpointer gate) { delete static_cast<FrameGate *>(gate); });
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));

    // The grant ends with the source: the portal session is closed when the bin goes away (by
    // the made monitor, where there is one, before the monitor goes).
    if (monitor)
        VirtualMonitor::attach(bin.get(), std::move(monitor));
    else
        g_object_set_data_full(G_OBJECT(bin.get()), "glimmora-portal-screen-cast", cast.release(),
                               [](gpointer data) { delete static_cast<PortalScreenCast *>(data); });
    qCDebug(lcWebRtc) << "Screen capture of PipeWire node" << stream.nodeId << stream.size << "at"
                      << frameRate << "fps";
    co_return bin;
}

} // namespace gstx
