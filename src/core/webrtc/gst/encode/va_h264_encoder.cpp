// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/va_h264_encoder.h"

#include "core/webrtc/gst/base/trial_pipeline.h"

namespace gstx {

// Each property is set only when the element has it, because the VA-API elements name their
// B-frame and rate-control properties differently.
std::unique_ptr<H264Encoder> VaH264Encoder::create(const char *factory, int frameRate, int bitrate)
{
    auto element = makeElement(factory);
    if (!element)
        return nullptr;
    std::unique_ptr<H264Encoder> encoder(
        new VaH264Encoder(QString::fromLatin1(factory), std::move(element)));
    GObject *e = G_OBJECT(encoder->element());
    if (encoder->hasProperty("b-frames"))
        g_object_set(e, "b-frames", 0u, nullptr);
    if (encoder->hasProperty("max-bframes"))
        g_object_set(e, "max-bframes", 0u, nullptr);
    if (encoder->hasProperty("rate-control"))
        gst_util_set_object_arg(e, "rate-control", "cbr");
    if (encoder->hasProperty("target-usage"))
        g_object_set(e, "target-usage", 7u, nullptr); // fastest
    encoder->setBitrate(bitrate);
    encoder->setFrameRate(frameRate);
    return encoder;
}

bool VaH264Encoder::works(const char *factory)
{
    // A factory that is not installed fails at once, without building a test pipeline.
    ObjectPtr<GstElementFactory> found(gst_element_factory_find(factory));
    if (!found)
        return false;
    // A driver may be present and still refuse to encode: try one small frame.
    const QByteArray description = "videotestsrc num-buffers=2 ! video/x-raw,width=320,height=240 "
                                   "! " +
                                   QByteArray(factory) + " ! fakesink";
    // Two 320×240 test frames go through the encoder into a fakesink, with a three-second limit.
    return runsToTheEnd(description, 3 * GST_SECOND);
}

void VaH264Encoder::setBitrate(int bitsPerSecond)
{
    // Converted to kbit/s: 2,500,000 becomes 2500. Anything under 2000 bit/s is held at 1.
    g_object_set(_element.get(), "bitrate", guint(std::max(1, bitsPerSecond / 1000)), nullptr);
}

void VaH264Encoder::setFrameRate(int frameRate)
{
    // Two seconds of frames, for example 120 at 60 fps. key-int-max is preferred; when neither
    // property exists, nothing is set.
    const guint interval = guint(std::max(1, frameRate * 2));
    if (hasProperty("key-int-max"))
        g_object_set(_element.get(), "key-int-max", interval, nullptr);
    else if (hasProperty("keyframe-period"))
        g_object_set(_element.get(), "keyframe-period", interval, nullptr);
}

} // namespace gstx
