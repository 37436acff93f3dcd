#pragma once

#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/engine/rtc_types.h"
#include "core/webrtc/engine/video_renderer.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <vector>

namespace rtc {

// The media engine as the application sees it: a factory for connections, streams and renderers.
// One engine is installed per process, once, before any of it is used (see initialize()).
class Engine
{
public:
    virtual ~Engine() = default;

    // The installed engine, or null before one was installed.
    static Engine *instance();
    // Installs `engine` as the process's engine, replacing (and destroying) any earlier one.
    // Tests install a recording fake; the application installs the GStreamer engine.
    static void install(std::unique_ptr<Engine> engine);

    virtual const EngineOptions &options() const = 0;

    virtual QCoro::Task<RTCPeerConnectionPtr> createPeerConnection(RTCConfiguration configuration,
                                                                   Constraints constraints) = 0;
    virtual QCoro::Task<MediaStreamPtr> createLocalMediaStream(QString label) = 0;
    virtual QCoro::Task<MediaStreamPtr> getDisplayMedia(Constraints constraints) = 0;
    virtual QCoro::Task<MediaStreamPtr> getUserMedia(Constraints constraints) = 0;
    virtual QCoro::Task<std::vector<DesktopSource>>
    getDesktopSources(std::vector<DesktopSource::Type> types) = 0;
    virtual QCoro::Task<RTCRtpCapabilities> getRtpSenderCapabilities(QString kind) = 0;
    virtual std::unique_ptr<VideoRenderer> createVideoRenderer() = 0;
    // Calls off the display and user media requests still waiting (a desktop's dialog that asks
    // the user is closed); they fail with WebRtcError::Cancelled. For a share stopped meanwhile.
    virtual void cancelCaptures() {}
};

// Initialises the platform's engine (GStreamer) with `options` and installs it.
// Throws WebRtcError when the media framework or one of its required parts is missing.
void initialize(const EngineOptions &options);

} // namespace rtc
