// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/capture/capture_request.h"

#include <functional>
#include <memory>
#include <thread>

namespace gstx {

class ScreenCapture;

// The media engine on GStreamer: webrtcbin connections, decoded media to Qt's video sinks and to
// the default audio output.
class GstEngine : public rtc::Engine
{
public:
    // Initialises GStreamer; throws EngineStartError when it, or an element the engine needs, is
    // missing (naming every missing element, and logging them).
    explicit GstEngine(rtc::EngineOptions options);
    ~GstEngine() override;

    const rtc::EngineOptions &options() const override { return _options; }

    QCoro::Task<rtc::RTCPeerConnectionPtr>
    createPeerConnection(rtc::RTCConfiguration configuration,
                         rtc::Constraints constraints) override;
    QCoro::Task<rtc::MediaStreamPtr> createLocalMediaStream(QString label) override;
    QCoro::Task<rtc::MediaStreamPtr> getDisplayMedia(rtc::Constraints constraints) override;
    bool displayMediaAsksUser() override;
    QCoro::Task<rtc::MediaStreamPtr> getUserMedia(rtc::Constraints constraints,
                                                  rtc::SoundSource device) override;
    QCoro::Task<std::vector<rtc::DesktopSource>>
    getDesktopSources(std::vector<rtc::DesktopSource::Type> types) override;
    rtc::VirtualScreenSupport virtualScreenSupport() override;
    QCoro::Task<rtc::RTCRtpCapabilities> getRtpSenderCapabilities(QString kind) override;
    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override;
    bool prepareVideoItems() override;
    void cancelCaptures() override;

    // Replaces the session's screen capture (tools that send a generated picture instead).
    void setScreenCapture(std::unique_ptr<ScreenCapture> capture);
    // Replaces the sound server as the source of every sound track (tools that send a generated
    // tone). The bin must end in a `volume` element named "gate" behind a "src" ghost pad.
    using SoundSourceFactory = std::function<ElementPtr(const SoundRequest &)>;
    void setSoundSource(SoundSourceFactory factory) { _soundSource = std::move(factory); }

private:
    // Made on first use: a process that only receives never asks the display.
    ScreenCapture *screenCapture();

    rtc::EngineOptions _options;
    std::unique_ptr<ScreenCapture> _screenCapture;
    SoundSourceFactory _soundSource;
    bool _screenCaptureTried = false;
    std::thread _warmUp;
};

} // namespace gstx
