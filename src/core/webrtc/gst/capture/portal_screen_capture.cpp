// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/portal_screen_capture.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/portal_screen_cast.h"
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

} // namespace

PortalScreenCapture::PortalScreenCapture(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens)
    : _restoreTokens(std::move(restoreTokens))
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
    return {screen};
}

QCoro::Task<ElementPtr> PortalScreenCapture::makeSource(const Screen &, int frameRate)
{
    // Checked before the user is asked anything: a dialog whose answer cannot be used helps
    // nobody.
    auto source = makeElement("pipewiresrc");
    if (!source) {
        throw WebRtcError("GStreamer's PipeWire plug-in (pipewiresrc) is not installed, and a "
                          "Wayland desktop shares its screen only through PipeWire",
                          WebRtcError::Unavailable);
    }

    auto cast = std::make_unique<PortalScreenCast>();
    // Held by this frame: the capture may be replaced while the user answers the dialog.
    const auto tokens = _restoreTokens;
    const QString restoreToken = tokens ? tokens->restoreToken() : QString();
    const PortalScreenCast::Stream stream = co_await cast->start(restoreToken);
    // A grant the desktop did not keep leaves no stale token behind.
    if (tokens)
        tokens->setRestoreToken(cast->restoreToken());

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

    // The grant ends with the source: the portal session is closed when the bin goes away.
    g_object_set_data_full(G_OBJECT(bin.get()), "glimmora-portal-screen-cast", cast.release(),
                           [](gpointer data) { delete static_cast<PortalScreenCast *>(data); });
    qCDebug(lcWebRtc) << "Screen capture of PipeWire node" << stream.nodeId << stream.size << "at"
                      << frameRate << "fps";
    co_return bin;
}

} // namespace gstx
