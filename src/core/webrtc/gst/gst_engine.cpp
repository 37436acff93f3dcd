#include "core/webrtc/gst/gst_engine.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/capture_request.h"
#include "core/webrtc/gst/connection/gst_local_track.h"
#include "core/webrtc/gst/connection/gst_peer_connection.h"
#include "core/webrtc/gst/render/gst_video_renderer.h"
#include "core/webrtc/gst/capture/screen_capture.h"
#include "core/webrtc/gst/connection/sender_capabilities.h"
#include "core/webrtc/gst/capture/sound_capture.h"
#include "core/webrtc/webrtc_log.h"

#include <QUuid>
#include <algorithm>
#include <gst/gst.h>

namespace gstx {

using namespace rtc;

namespace {

// Without these a connection cannot even be made, or cannot repair a lost packet (RTX);
// decoders are checked per stream instead.
const char *const requiredFactories[] = {"webrtcbin", "nicesrc",      "nicesink", "dtlssrtpdec",
                                         "appsink",   "videoconvert", "volume",   "fakesink",
                                         "rtprtxsend", "rtprtxreceive"};

} // namespace

GstEngine::GstEngine(EngineOptions options) : _options(std::move(options))
{
    GError *raw = nullptr;
    if (!gst_init_check(nullptr, nullptr, &raw)) {
        ErrorPtr error(raw);
        throw WebRtcError(std::string("GStreamer failed to start: ") +
                          (error ? error->message : "unknown error"));
    }
    for (const char *name : requiredFactories) {
        ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        if (!factory)
            throw WebRtcError(std::string("the GStreamer element \"") + name +
                              "\" is not installed");
    }
    // Every connection of a process shares one DTLS certificate, which the first DTLS element
    // makes: an RSA key that takes about half a second, and that the first offer or answer
    // would otherwise wait for. Made now, in the background, it is ready when sharing starts.
    _certificateWarmUp = std::thread([] { ElementPtr dtls = makeElement("dtlsdec"); });
    qCDebug(lcWebRtc) << "GStreamer media engine ready"
                      << "zeroPlayoutDelay:" << _options.zeroPlayoutDelay;
}

GstEngine::~GstEngine()
{
    if (_certificateWarmUp.joinable())
        _certificateWarmUp.join();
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
        _screenCapture = ScreenCapture::forSession();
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

QCoro::Task<MediaStreamPtr> GstEngine::getDisplayMedia(Constraints constraints)
{
    const DisplayRequest request = parseDisplayRequest(constraints);
    ScreenCapture *capture = screenCapture();
    const auto screens = capture->screens();
    const Screen *chosen = nullptr;
    for (const auto &screen : screens) {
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
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // A screen capture on Linux carries no sound, even when asked: the computer's sound is
    // captured on its own (getUserMedia of the output).
    co_await stream->addTrack(
        GstLocalTrack::create(QStringLiteral("video"), chosen->source.name,
                              co_await capture->makeSource(*chosen, request.frameRate)));
    co_return stream;
}

QCoro::Task<MediaStreamPtr> GstEngine::getUserMedia(Constraints constraints)
{
    const auto request = parseSoundRequest(constraints);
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
    for (const auto &screen : screenCapture()->screens())
        sources.push_back(screen.source);
    co_return sources;
}

QCoro::Task<RTCRtpCapabilities> GstEngine::getRtpSenderCapabilities(QString kind)
{
    co_return senderCapabilities(kind);
}

std::unique_ptr<VideoRenderer> GstEngine::createVideoRenderer()
{
    return std::make_unique<GstVideoRenderer>();
}

} // namespace gstx

namespace rtc {

void initialize(const EngineOptions &options)
{
    Engine::install(std::make_unique<gstx::GstEngine>(options));
}

} // namespace rtc
