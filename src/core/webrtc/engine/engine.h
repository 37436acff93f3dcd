// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/engine/rtc_types.h"
#include "core/webrtc/engine/video_renderer.h"
#include "core/webrtc/engine/webrtc_error.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace rtc {

// Why the engine could not start. The application goes on without an engine (its screens stay
// usable) and shows this, so that a receiver that cannot show anything says why.
struct EngineStartFailure
{
    // In English, as it was logged.
    QString reason;
    // The parts of the media framework that are not installed, by their element names, in the
    // order the engine needs them; empty when the failure was another one.
    QStringList missingElements;
    // The distribution's packages that bring them, where known; each named once.
    QStringList packages;
};

// What initialize() throws when the engine cannot start.
class EngineStartError : public WebRtcError
{
public:
    explicit EngineStartError(EngineStartFailure failure)
        : WebRtcError(failure.reason.toStdString()), _failure(std::move(failure))
    {}
    const EngineStartFailure &failure() const { return _failure; }

private:
    EngineStartFailure _failure;
};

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
    // Why the last initialize() failed; none when it succeeded or never ran.
    static const std::optional<EngineStartFailure> &startFailure();
    static void setStartFailure(std::optional<EngineStartFailure> failure);

    virtual const EngineOptions &options() const = 0;

    virtual QCoro::Task<RTCPeerConnectionPtr> createPeerConnection(RTCConfiguration configuration,
                                                                   Constraints constraints) = 0;
    virtual QCoro::Task<MediaStreamPtr> createLocalMediaStream(QString label) = 0;
    virtual QCoro::Task<MediaStreamPtr> getDisplayMedia(Constraints constraints) = 0;
    // Whether getDisplayMedia() may show a dialog of the desktop's (a screen to choose, an
    // access to grant). True where the engine cannot tell.
    virtual bool displayMediaAsksUser() { return true; }
    // The constraint map says how the sound is processed; `source` says which sound it is.
    virtual QCoro::Task<MediaStreamPtr> getUserMedia(Constraints constraints,
                                                     SoundSource source) = 0;
    // The screens, and when asked for VirtualScreen and this desktop can make one, the entry
    // that makes a monitor for the share (last).
    virtual QCoro::Task<std::vector<DesktopSource>>
    getDesktopSources(std::vector<DesktopSource::Type> types) = 0;
    // Whether, and how, a share can make a monitor of its own here.
    virtual VirtualScreenSupport virtualScreenSupport() { return {}; }
    virtual QCoro::Task<RTCRtpCapabilities> getRtpSenderCapabilities(QString kind) = 0;
    virtual std::unique_ptr<VideoRenderer> createVideoRenderer() = 0;
    // Makes the engine's video item a QML type, for views that draw a renderer's frames as GL
    // textures (VideoRenderer::addVideoItem): GStreamer's GstGLQt6VideoItem of the module
    // "org.freedesktop.gstreamer.Qt6GLVideoItem". False when this engine has none. Call on the
    // main thread, before any QML that imports the module is loaded, and only when the screens
    // will use it: the engine then prepares every stream's frames for it.
    virtual bool prepareVideoItems() { return false; }
    // Calls off the display and user media requests still waiting (a desktop's dialog that asks
    // the user is closed); they fail with WebRtcError::Cancelled. For a share stopped meanwhile.
    virtual void cancelCaptures() {}
};

// Initialises the platform's engine (GStreamer) with `options` and installs it. Checks that every
// part the engine needs is installed, and logs those that are not, all of them by name.
// Throws EngineStartError when the media framework or one of its required parts is missing, and
// keeps the failure (Engine::startFailure()).
void initialize(const EngineOptions &options);

} // namespace rtc
