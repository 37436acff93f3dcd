// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream_track.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/render/relayed_video_track.h"
#include "core/webrtc/gst/render/video_frame_relay.h"

#include <QMutex>
#include <atomic>
#include <memory>

namespace gstx {

// A track received on a connection. Audio plays through its own `volume` element (gain and
// mute); video frames arrive through a relay that renderers subscribe to.
class GstRemoteTrack : public rtc::MediaStreamTrack, public RelayedVideoTrack
{
public:
    static std::shared_ptr<GstRemoteTrack> audio(QString id, QString label, ElementPtr volume);
    static std::shared_ptr<GstRemoteTrack> video(QString id, QString label,
                                                 std::shared_ptr<VideoFrameRelay> relay);

    QString id() const override { return _id; }
    QString kind() const override { return _kind; }
    QString label() const override { return _label; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QCoro::Task<> setVolume(double gain) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    std::shared_ptr<VideoFrameRelay> relay() const override { return _relay; }
    double gain() const { return _gain; }
    // The connection is going away: drop every GStreamer reference, keep the plain state.
    void detach();

private:
    GstRemoteTrack(QString id, QString kind, QString label);
    void applyToVolume();

    QString _id;
    QString _kind;
    QString _label;
    bool _enabled = true;
    bool _ended = false;
    double _gain = 1.0;
    ElementPtr _volume;
    std::shared_ptr<VideoFrameRelay> _relay;
};

} // namespace gstx
