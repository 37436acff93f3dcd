// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/encode/h264_encoder.h"

namespace gstx {

// A VA-API hardware encoder (the "va" plug-in's vah264enc, or the older vaapih264enc), in
// constant bit rate without B-frames. Its input is uploaded by the element itself.
class VaH264Encoder : public H264Encoder
{
public:
    static std::unique_ptr<H264Encoder> create(const char *factory, int frameRate, int bitrate);
    // Whether `factory` exists and really encodes a frame on this machine.
    static bool works(const char *factory);
    void setBitrate(int bitsPerSecond) override;
    void setFrameRate(int frameRate) override;

private:
    using H264Encoder::H264Encoder;
};

} // namespace gstx
