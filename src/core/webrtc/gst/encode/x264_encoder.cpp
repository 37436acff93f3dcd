// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/x264_encoder.h"

namespace gstx {

std::unique_ptr<H264Encoder> X264Encoder::create(int frameRate, int bitrate)
{
    auto element = makeElement("x264enc");
    if (!element)
        return nullptr;
    gst_util_set_object_arg(G_OBJECT(element.get()), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(element.get()), "speed-preset", "ultrafast");
    // A rate buffer of a few frames: a keyframe may not hold up the frames behind it for long.
    g_object_set(element.get(), "bframes", 0, "b-adapt", FALSE, "rc-lookahead", 0,
                 "vbv-buf-capacity", 120, "byte-stream", TRUE, "insert-vui", TRUE, nullptr);
    std::unique_ptr<H264Encoder> encoder(
        new X264Encoder(QStringLiteral("x264enc"), std::move(element)));
    encoder->setBitrate(bitrate);
    encoder->setFrameRate(frameRate);
    return encoder;
}

void X264Encoder::setBitrate(int bitsPerSecond)
{
    g_object_set(_element.get(), "bitrate", guint(std::max(1, bitsPerSecond / 1000)), nullptr);
}

void X264Encoder::setFrameRate(int frameRate)
{
    g_object_set(_element.get(), "key-int-max", guint(std::max(1, frameRate * 2)), nullptr);
}

} // namespace gstx
