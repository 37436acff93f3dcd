// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/gst_engine.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/base/frame_allocator.h"
#include "core/webrtc/gst/base/teardown.h"
#include "core/webrtc/gst/capture/capture_request.h"
#include "core/webrtc/gst/capture/portal_request.h"
#include "core/webrtc/gst/capture/screen_capture.h"
#include "core/webrtc/gst/capture/sound_capture.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"
#include "core/webrtc/gst/encode/h264_encoder.h"
#include "core/webrtc/gst/peer/gst_local_track.h"
#include "core/webrtc/gst/peer/gst_peer_connection.h"
#include "core/webrtc/gst/render/gl_video_view.h"
#include "core/webrtc/gst/render/gst_video_renderer.h"
#include "core/webrtc/gst/render/video_frame_relay.h"
#include "core/webrtc/gst/sdp/sender_capabilities.h"
#include "core/webrtc/gst/stream/h264_decoder.h"
#include "core/webrtc/webrtc_log.h"

#include <QCoro/QCoroFuture>
#include <QUuid>
#include <algorithm>
#include <gst/gst.h>

namespace gstx {

using namespace rtc;

namespace {

// Without these a connection cannot even be made, or cannot repair a lost packet (RTX);
// decoders are checked per stream instead.
const char *const requiredFactories[] = {"webrtcbin",  "nicesrc",      "nicesink", "dtlssrtpdec",
                                         "appsink",    "videoconvert", "volume",   "fakesink",
                                         "rtprtxsend", "rtprtxreceive"};

// The Debian package that holds each element's plug-in, so that a missing element can be named
// with what to install. The package test checks every entry against the installed system.
struct ElementPackage
{
    const char *element;
    const char *package;
};
const ElementPackage elementPackages[] = {
    {"webrtcbin", "gstreamer1.0-plugins-bad"},
    {"dtlssrtpdec", "gstreamer1.0-plugins-bad"},
    {"dtlssrtpenc", "gstreamer1.0-plugins-bad"},
    {"srtpdec", "gstreamer1.0-plugins-bad"},
    {"srtpenc", "gstreamer1.0-plugins-bad"},
    {"h264parse", "gstreamer1.0-plugins-bad"},
    {"openh264dec", "gstreamer1.0-plugins-bad"},
    {"openh264enc", "gstreamer1.0-plugins-bad"},
    {"webrtcdsp", "gstreamer1.0-plugins-bad"},
    {"nicesrc", "gstreamer1.0-nice"},
    {"nicesink", "gstreamer1.0-nice"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"videoconvert", "gstreamer1.0-plugins-base"},
    {"videoscale", "gstreamer1.0-plugins-base"},
    {"videorate", "gstreamer1.0-plugins-base"},
    {"volume", "gstreamer1.0-plugins-base"},
    {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"},
    {"opusenc", "gstreamer1.0-plugins-base"},
    {"opusdec", "gstreamer1.0-plugins-base"},
    {"rtpbin", "gstreamer1.0-plugins-good"},
    {"rtpjitterbuffer", "gstreamer1.0-plugins-good"},
    {"rtprtxsend", "gstreamer1.0-plugins-good"},
    {"rtprtxreceive", "gstreamer1.0-plugins-good"},
    {"rtph264pay", "gstreamer1.0-plugins-good"},
    {"rtph264depay", "gstreamer1.0-plugins-good"},
    {"rtpopuspay", "gstreamer1.0-plugins-good"},
    {"rtpopusdepay", "gstreamer1.0-plugins-good"},
    {"rtpvp8depay", "gstreamer1.0-plugins-good"},
    {"rtpvp9depay", "gstreamer1.0-plugins-good"},
    {"vp8dec", "gstreamer1.0-plugins-good"},
    {"vp9dec", "gstreamer1.0-plugins-good"},
    {"ximagesrc", "gstreamer1.0-plugins-good"},
    {"pulsesrc", "gstreamer1.0-plugins-good"},
    {"pulsesink", "gstreamer1.0-plugins-good"},
    {"autoaudiosink", "gstreamer1.0-plugins-good"},
    {"x264enc", "gstreamer1.0-plugins-ugly"},
    {"avdec_h264", "gstreamer1.0-libav"},
    {"pipewiresrc", "gstreamer1.0-pipewire"},
    {"fakesink", "libgstreamer1.0-0"},
    {"queue", "libgstreamer1.0-0"},
    {"capsfilter", "libgstreamer1.0-0"},
};

// Every required element that this GStreamer lacks: all of them, not just the first, so that
// one installation brings everything.
EngineStartFailure checkRequiredElements()
{
    EngineStartFailure failure;
    for (const char *name : requiredFactories) {
        ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        if (factory)
            continue;
        failure.missingElements << QString::fromLatin1(name);
        for (const auto &entry : elementPackages) {
            const QString package = QString::fromLatin1(entry.package);
            if (qstrcmp(entry.element, name) == 0 && !failure.packages.contains(package))
                failure.packages << package;
        }
    }
    if (!failure.missingElements.isEmpty()) {
        failure.reason = QStringLiteral("the GStreamer elements ") +
                         failure.missingElements.join(QStringLiteral(", ")) +
                         QStringLiteral(" are not installed");
        if (!failure.packages.isEmpty())
            failure.reason += QStringLiteral(" (install ") +
                              failure.packages.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return failure;
}

} // namespace

GstEngine::GstEngine(EngineOptions options) : _options(std::move(options))
{
    GError *raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
        ErrorPtr error(raw);
        EngineStartFailure failure;
        failure.reason =
            QStringLiteral("GStreamer failed to start: ") +
            (error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error"));
        qCWarning(lcWebRtc).noquote() << "The media engine cannot start:" << failure.reason;
        throw EngineStartError(std::move(failure));
    }
    // Without this the failure would surface only at the first connection, as a vague "not
    // initialised", with nothing in any log that names the missing piece.
    if (EngineStartFailure failure = checkRequiredElements(); !failure.missingElements.isEmpty()) {
        qCWarning(lcWebRtc).noquote() << "The media engine cannot start:" << failure.reason;
        throw EngineStartError(std::move(failure));
    }
    // Before any pipeline exists: every pool made after this takes its frames from it.
    installFrameAllocator();
    // Every connection of a process shares one DTLS certificate, which the first DTLS element
    // makes: an RSA key that takes about half a second, and that the first offer or answer
    // would otherwise wait for. The plug-ins of a connection and of a receiving branch are loaded
    // when their first element is made: the decoders' (libav and the libraries behind it) took
    // 350 ms of the first picture, on the streaming thread, after the link stood. Both happen
    // now, in the background, and are done long before anyone shares. (The encoder's probe below
    // loads the sending branch's.)
    _warmUp = std::thread([] {
        ElementPtr dtls = makeElement("dtlsdec");
        loadPlugins({"webrtcbin", "rtpbin", "nicesrc", "srtpdec", "ximagesrc", "pulsesrc",
                     "rtph264depay", "h264parse", "avdec_h264", "rtpvp8depay", "vp8dec",
                     "rtpopusdepay", "opusdec", "appsink"});
    });
    // The codecs are chosen in the background too: trying a hardware one may take seconds.
    H264Encoder::probe();
    H264Decoder::probe();
    teardownPool();
    qCDebug(lcWebRtc) << "GStreamer media engine ready"
                      << "zeroPlayoutDelay:" << _options.zeroPlayoutDelay;
}

GstEngine::~GstEngine()
{
    if (_warmUp.joinable())
        _warmUp.join();
}

void GstEngine::setScreenCapture(std::unique_ptr<ScreenCapture> capture)
{
    _screenCapture = std::move(capture);
    _screenCaptureTried = true;
}

ScreenCapture *GstEngine::screenCapture()
{
    if (!_screenCaptureTried) {
        _screenCaptureTried = true;
        _screenCapture = ScreenCapture::forSession(_options.restoreTokens);
    }
    if (!_screenCapture)
        throw WebRtcError("this session has no display that can be captured");
    return _screenCapture.get();
}

QCoro::Task<RTCPeerConnectionPtr> GstEngine::createPeerConnection(RTCConfiguration configuration,
                                                                  Constraints)
{
    co_return GstPeerConnection::create(_options, configuration);
}

QCoro::Task<MediaStreamPtr> GstEngine::createLocalMediaStream(QString label)
{
    co_return std::make_shared<MediaStream>(label);
}

bool GstEngine::displayMediaAsksUser()
{
    try {
        return screenCapture()->asksUser();
    } catch (const WebRtcError &) {
        return true; // no capture at all: the request fails the same way whenever it is made
    }
}

QCoro::Task<MediaStreamPtr> GstEngine::getDisplayMedia(Constraints constraints)
{
    const DisplayRequest request = parseDisplayRequest(constraints);
    ScreenCapture *capture = screenCapture();
    const auto screens = capture->screens();
    const Screen *chosen = nullptr;
    for (const auto &screen : screens) {
        // The entry that makes a monitor is taken only when named.
        if (screen.source.type == DesktopSource::Type::VirtualScreen &&
            screen.source.id != request.deviceId)
            continue;
        if (request.deviceId ? screen.source.id == *request.deviceId : (screen.primary || !chosen))
            chosen = &screen;
        if (chosen && chosen->primary && !request.deviceId)
            break;
    }
    if (!chosen) {
        throw WebRtcError(request.deviceId
                              ? "no screen has the id \"" + request.deviceId->toStdString() + "\""
                              : std::string("there is no screen to capture"));
    }
    Screen screen = *chosen;
    if (screen.source.type == DesktopSource::Type::VirtualScreen)
        screen.geometry.setSize(
            VirtualMonitor::boundedSize(request.size.value_or(VirtualMonitor::defaultSize)));
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // A screen capture on Linux carries no sound, even when asked: the computer's sound is
    // captured on its own (getUserMedia of the output).
    co_await stream->addTrack(
        GstLocalTrack::create(QStringLiteral("video"), screen.source.name,
                              co_await capture->makeSource(screen, request.frameRate)));
    co_return stream;
}

QCoro::Task<MediaStreamPtr> GstEngine::getUserMedia(Constraints constraints, SoundSource device)
{
    const auto request = parseSoundRequest(constraints, device);
    if (!request)
        throw WebRtcError("the user media request asks for nothing");
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString label =
        request->loopback ? QStringLiteral("System sound") : QStringLiteral("Default input");
    // Made before the co_await, in its own statement: g++ 12 mishandles a conditional expression
    // inside a co_await's operand.
    ElementPtr source;
    if (_soundSource)
        source = _soundSource(*request);
    else
        source = makeSoundSource(*request);
    auto track = GstLocalTrack::create(QStringLiteral("audio"), label, std::move(source));
    co_await stream->addTrack(std::move(track));
    co_return stream;
}

QCoro::Task<std::vector<DesktopSource>>
GstEngine::getDesktopSources(std::vector<DesktopSource::Type> types)
{
    std::vector<DesktopSource> sources;
    if (std::find(types.begin(), types.end(), DesktopSource::Type::Screen) == types.end())
        co_return sources; // windows are not captured by this engine
    const bool virtualScreen =
        std::find(types.begin(), types.end(), DesktopSource::Type::VirtualScreen) != types.end();
    for (const auto &screen : screenCapture()->screens()) {
        if (screen.source.type != DesktopSource::Type::VirtualScreen || virtualScreen)
            sources.push_back(screen.source);
    }
    co_return sources;
}

rtc::VirtualScreenSupport GstEngine::virtualScreenSupport()
{
    try {
        return screenCapture()->virtualScreenSupport();
    } catch (const WebRtcError &) {
        return {}; // no display at all
    }
}

QCoro::Task<RTCRtpCapabilities> GstEngine::getRtpSenderCapabilities(QString kind)
{
    if (kind == QLatin1String("video"))
        co_await H264Encoder::probe(); // the capabilities depend on the encoder found
    co_return senderCapabilities(kind);
}

std::unique_ptr<VideoRenderer> GstEngine::createVideoRenderer()
{
    return std::make_unique<GstVideoRenderer>();
}

bool GstEngine::prepareVideoItems()
{
    if (!GlVideoView::available())
        return false;
    VideoFrameRelay::preferRgba();
    return true;
}

void GstEngine::cancelCaptures()
{
    // Only the portal asks the user anything; X11 and sound captures do not wait.
    PortalRequest::closeAll();
}

} // namespace gstx

namespace rtc {

void initialize(const EngineOptions &options)
{
    try {
        Engine::install(std::make_unique<gstx::GstEngine>(options));
        Engine::setStartFailure(std::nullopt);
    } catch (const EngineStartError &error) {
        Engine::setStartFailure(error.failure());
        throw;
    }
}

} // namespace rtc
