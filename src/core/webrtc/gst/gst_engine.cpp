#include "core/webrtc/gst/gst_engine.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/gst_peer_connection.h"
#include "core/webrtc/gst/gst_video_renderer.h"
#include "core/webrtc/webrtc_log.h"

#include <gst/gst.h>

namespace gstx {

using namespace rtc;

namespace {

// Without these a connection cannot even be made; decoders are checked per stream instead.
const char *const requiredFactories[] = {"webrtcbin", "nicesrc",      "nicesink", "dtlssrtpdec",
                                         "appsink",   "videoconvert", "volume",   "fakesink"};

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
    qCDebug(lcWebRtc) << "GStreamer media engine ready"
                      << "zeroPlayoutDelay:" << _options.zeroPlayoutDelay;
}

GstEngine::~GstEngine() = default;

QCoro::Task<RTCPeerConnectionPtr> GstEngine::createPeerConnection(RTCConfiguration configuration,
                                                                  Constraints)
{
    co_return GstPeerConnection::create(_options, configuration);
}

QCoro::Task<MediaStreamPtr> GstEngine::createLocalMediaStream(QString label)
{
    co_return std::make_shared<MediaStream>(label);
}

QCoro::Task<MediaStreamPtr> GstEngine::getDisplayMedia(Constraints)
{
    throw NotImplementedError("getDisplayMedia");
    co_return {};
}

QCoro::Task<MediaStreamPtr> GstEngine::getUserMedia(Constraints)
{
    throw NotImplementedError("getUserMedia");
    co_return {};
}

QCoro::Task<std::vector<DesktopSource>>
GstEngine::getDesktopSources(std::vector<DesktopSource::Type>)
{
    throw NotImplementedError("desktop source listing");
    co_return {};
}

QCoro::Task<RTCRtpCapabilities> GstEngine::getRtpSenderCapabilities(QString)
{
    throw NotImplementedError("RTCRtpSender.getCapabilities");
    co_return {};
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
