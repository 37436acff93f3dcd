// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/openh264_encoder.h"

namespace gstx {

// Returns null when the element cannot be made. The three string arguments are set by their enum
// names, and the bit rate and keyframe interval then go through the overrides.
std::unique_ptr<H264Encoder> OpenH264Encoder::create(int frameRate, int bitrate)
{
    auto element = makeElement("openh264enc");
    if (!element)
        return nullptr;
    gst_util_set_object_arg(G_OBJECT(element.get()), "usage-type", "screen");
    gst_util_set_object_arg(G_OBJECT(element.get()), "rate-control", "bitrate");
    gst_util_set_object_arg(G_OBJECT(element.get()), "complexity", "low");
    // Skipping frames to meet the rate would break the promise of a steady frame rate.
    g_object_set(element.get(), "enable-frame-skip", FALSE, "multi-thread", 2, nullptr);
    std::unique_ptr<H264Encoder> encoder(
        new OpenH264Encoder(QStringLiteral("openh264enc"), std::move(element)));
    encoder->setBitrate(bitrate);
    encoder->setFrameRate(frameRate);
    return encoder;
}

void OpenH264Encoder::setBitrate(int bitsPerSecond)
{
    // The target and the maximum get the same value. This element takes bits per second, unlike
    // the x264 and VA-API encoders, which get kbit/s.
    g_object_set(_element.get(), "bitrate", guint(bitsPerSecond), "max-bitrate",
                 guint(bitsPerSecond), nullptr);
}

void OpenH264Encoder::setFrameRate(int frameRate)
{
    // Two seconds of frames, for example 60 at 30 fps. A frame rate of zero or less still gives 1.
    g_object_set(_element.get(), "gop-size", guint(std::max(1, frameRate * 2)), nullptr);
}

} // namespace gstx
