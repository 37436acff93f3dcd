// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_remote_track.h"

#include "core/webrtc/engine/webrtc_error.h"

namespace gstx {

namespace {
// The `volume` element's own upper limit is 10; the product never asks for more than 3.
constexpr double maxGain = 10.0;
} // namespace

GstRemoteTrack::GstRemoteTrack(QString id, QString kind, QString label)
    : _id(std::move(id)), _kind(std::move(kind)), _label(std::move(label))
{}

// The default state (gain 1.0, enabled, not ended) is pushed to the volume element at once, so it
// starts unmuted at unit gain.
std::shared_ptr<GstRemoteTrack> GstRemoteTrack::audio(QString id, QString label, ElementPtr volume)
{
    std::shared_ptr<GstRemoteTrack> track(
        new GstRemoteTrack(std::move(id), QStringLiteral("audio"), std::move(label)));
    track->_volume = std::move(volume);
    track->applyToVolume();
    return track;
}

std::shared_ptr<GstRemoteTrack> GstRemoteTrack::video(QString id, QString label,
                                                      std::shared_ptr<VideoFrameRelay> relay)
{
    std::shared_ptr<GstRemoteTrack> track(
        new GstRemoteTrack(std::move(id), QStringLiteral("video"), std::move(label)));
    // A video track has no volume element, so applyToVolume does nothing for it.
    track->_relay = std::move(relay);
    return track;
}

void GstRemoteTrack::applyToVolume()
{
    if (_volume) {
        // Mute combines both flags and leaves the gain alone, so enabling the track again restores
        // its level; _ended is never cleared, so a stopped track stays muted.
        g_object_set(_volume.get(), "volume", _gain, "mute", gboolean(!_enabled || _ended),
                     nullptr);
    }
}

void GstRemoteTrack::setEnabled(bool enabled)
{
    _enabled = enabled;
    applyToVolume();
}

QCoro::Task<> GstRemoteTrack::setVolume(double gain)
{
    if (_kind != QLatin1String("audio"))
        throw rtc::WebRtcError("a video track has no playback gain");
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too; 0 and 10 themselves pass.
    if (!(gain >= 0.0 && gain <= maxGain))
        throw rtc::WebRtcError("playback gain out of range");
    _gain = gain;
    applyToVolume();
    co_return;
}

QCoro::Task<> GstRemoteTrack::stop()
{
    _ended = true;
    applyToVolume();
    co_return;
}

QCoro::Task<> GstRemoteTrack::dispose()
{
    detach();
    co_return;
}

// Only the GStreamer references go; _enabled, _ended and _gain keep changing through the setters
// but no longer reach any element.
void GstRemoteTrack::detach()
{
    _volume.reset();
    _relay.reset();
}

} // namespace gstx
