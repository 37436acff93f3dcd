// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QFuture>
#include <QString>
#include <memory>

namespace gstx {

// An H.264 encoder tuned for a live screen: no B-frames, no look-ahead, a keyframe when the
// receiver asks for one (PLI/FIR arrive as force-key-unit events), and a keyframe interval of two
// seconds so that a loss heals quickly even without a request. Every encoder produces the
// constrained baseline profile, which every browser and our receiver decode.
class H264Encoder
{
public:
    virtual ~H264Encoder() = default;

    // The best encoder this machine has that works: a VA-API hardware encoder, else x264, else
    // OpenH264. Chosen once per process and logged with the reason. Null when there is none.
    // Waits for the choice: await probe() first on the main thread.
    static std::unique_ptr<H264Encoder> create(int frameRate, int bitrate);
    // Starts the choice on a worker thread, once per process (trying a hardware encoder runs a
    // test pipeline for up to three seconds per encoder), and completes with it: the name of
    // the encoder create() picks ("x264enc", ...), or empty.
    static QFuture<QString> probe();
    // The choice; waits for probe() when it has not finished yet.
    static QString chosenFactory();

    // The element to link: raw I420 video in, H.264 byte-stream out.
    GstElement *element() const { return _element.get(); }
    QString factory() const { return _factory; }

    // Target bit rate, bits per second; applied while running.
    virtual void setBitrate(int bitsPerSecond) = 0;
    // Keeps the keyframe interval at two seconds of frames.
    virtual void setFrameRate(int frameRate) = 0;

    bool hasProperty(const char *name) const;

protected:
    H264Encoder(QString factory, ElementPtr element)
        : _factory(std::move(factory)), _element(std::move(element))
    {}

    QString _factory;
    ElementPtr _element;
};

} // namespace gstx
