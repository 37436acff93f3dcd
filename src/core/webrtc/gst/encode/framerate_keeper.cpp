// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/framerate_keeper.h"

#include <algorithm>

namespace gstx {

namespace {

constexpr double scales[FramerateKeeper::steps] = {1.0, 1.5, 2.0};
// Below this share of the offered frames the encoder is losing frames to its queue.
constexpr double keepingUp = 0.9;
// Busier than this and the next burst of detail costs frames.
constexpr double overloaded = 0.9;
// Stepping up multiplies the work by the pixel ratio; it must then still stay clear of
// `overloaded`, or the next window would step down again and the picture would flap.
constexpr double roomAfterStepUp = 0.7;
// Too few frames to judge (a stalled capture, a paused track): hold.
constexpr double minOfferedFps = 2;

} // namespace

double FramerateKeeper::scaleOf(int step)
{
    return scales[std::clamp(step, 0, steps - 1)];
}

int FramerateKeeper::nextStep(int step, const Load &load)
{
    step = std::clamp(step, 0, steps - 1);
    if (load.offeredFps < minOfferedFps)
        return step;
    const bool losing = load.encodedFps < keepingUp * load.offeredFps;
    if (losing || load.busy > overloaded)
        return std::min(step + 1, steps - 1);
    if (step > 0) {
        const double ratio = scaleOf(step) / scaleOf(step - 1);
        if (load.busy * ratio * ratio < roomAfterStepUp)
            return step - 1;
    }
    return step;
}

bool FramerateKeeper::stopped(const Load &load)
{
    return load.offeredFps >= minOfferedFps && load.encodedFps <= 0;
}

} // namespace gstx
