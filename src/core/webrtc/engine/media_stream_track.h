// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>

namespace rtc {

// One audio or video track, local (captured) or remote (received). A track may belong to several
// streams at once; it is the same object in each, so enabling it through one affects all.
class MediaStreamTrack
{
public:
    virtual ~MediaStreamTrack() = default;

    virtual QString id() const = 0;
    virtual QString kind() const = 0; // "audio" or "video"
    virtual QString label() const = 0;

    virtual bool enabled() const = 0;
    // Applied by the engine in the background; nothing is reported back.
    virtual void setEnabled(bool enabled) = 0;
    // Playback gain of a received audio track: 0.0 silence, 1.0 unchanged, up to at least 3.0
    // amplified. Fails for tracks that are not played here.
    virtual QCoro::Task<> setVolume(double gain) = 0;
    // Asks a captured video track for another picture size ({"width", "height"} in pixels,
    // plain or as {"exact"}/{"ideal"}); only a track of a monitor made for the share can follow,
    // by giving that monitor the size. Throws WebRtcError where the track cannot.
    virtual QCoro::Task<> applyConstraints(nlohmann::ordered_json constraints);
    // Ends the track for good (a capture stops its device).
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> dispose() = 0;
};

} // namespace rtc
