// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_types.h"

#include <QSize>
#include <QString>
#include <optional>

namespace gstx {

// What a getDisplayMedia() constraint map asks of the screen capture.
struct DisplayRequest
{
    std::optional<QString> deviceId; // a desktop source id that must be used ("exact")
    int frameRate = 30;
    // The picture size asked for ("width", "height"); only a monitor made for the share takes it.
    std::optional<QSize> size;
    bool audio = false; // asked for; a screen capture on Linux never has any
};

// What a getUserMedia() constraint map asks of the sound capture. The processing switches follow
// the browser's defaults for a plain `audio: true`.
struct SoundRequest
{
    // What the computer plays (the default output's monitor) instead of the default input: the
    // caller's explicit choice, whatever the processing switches say.
    bool loopback = false;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highpassFilter = true;
};

// Throws WebRtcError when the map asks for no video or is of the wrong shape.
DisplayRequest parseDisplayRequest(const rtc::Constraints &constraints);
// The picture size a video constraint map names ({"width", "height"}, plain or as
// {"exact"}/{"ideal"}/{"max"}); none when it names none. Throws WebRtcError when only one of the
// two is there, either is out of range, or the map is of the wrong shape.
std::optional<QSize> pictureSize(const rtc::Constraints &constraints);
// Null when the map asks for no sound; throws WebRtcError on a wrong shape or when it asks for
// video (the engine captures a camera nowhere). `source` names the device; the map only says how
// its sound is processed.
std::optional<SoundRequest> parseSoundRequest(const rtc::Constraints &constraints,
                                              rtc::SoundSource source);

} // namespace gstx
