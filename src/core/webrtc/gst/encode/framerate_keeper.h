// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace gstx {

// "maintain-framerate": when the encoder cannot keep up with the frames it is given, the picture
// is scaled down in steps before it reaches the encoder, and scaled back up, one step at a time,
// once the encoder would keep up with the larger picture too. Pure decisions on measured rates, so
// that the stepping can be checked without an encoder.
class FramerateKeeper
{
public:
    // What the encoder did over one measuring window.
    struct Load
    {
        double offeredFps = 0; // frames handed towards the encoder (after the frame-rate cap)
        double encodedFps = 0; // frames that came out of it
        double busy = 0;       // share of the window the encoder spent encoding (0..1 per thread)
    };

    static constexpr int steps = 3;

    // How much each step scales the picture down: 1, 1.5, 2.
    static double scaleOf(int step);
    // The step for the next window. Steps down one when frames are lost in front of the encoder
    // or it is busy nearly all the time; steps back up one when it keeps up and would still have
    // room with the larger picture (its work grows with the pixel count); else stays.
    static int nextStep(int step, const Load &load);
    // Frames went in and not one came out: the encoder has stopped (a hung driver, a dead
    // hardware session) without saying so. Smaller pictures will not bring it back.
    static bool stopped(const Load &load);
    // Windows in a row that `stopped()` must hold before the share is given up.
    static constexpr int stoppedWindows = 2;
};

} // namespace gstx
