// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/encode/h264_encoder.h"

namespace gstx {

// Software x264 at its fastest preset with zero-latency tuning (sliced threads, no look-ahead,
// no B-frames): the floor of what a two-core machine holds at 1080p60.
class X264Encoder : public H264Encoder
{
public:
    static std::unique_ptr<H264Encoder> create(int frameRate, int bitrate);
    void setBitrate(int bitsPerSecond) override;
    void setFrameRate(int frameRate) override;

private:
    using H264Encoder::H264Encoder;
};

} // namespace gstx
