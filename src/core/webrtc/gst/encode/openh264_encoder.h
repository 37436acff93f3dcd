// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/encode/h264_encoder.h"

namespace gstx {

// Cisco's OpenH264, for machines without x264: baseline only, screen-content mode.
class OpenH264Encoder : public H264Encoder
{
public:
    static std::unique_ptr<H264Encoder> create(int frameRate, int bitrate);
    void setBitrate(int bitsPerSecond) override;
    void setFrameRate(int frameRate) override;

private:
    using H264Encoder::H264Encoder;
};

} // namespace gstx
