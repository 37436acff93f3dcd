// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/render/video_frame_relay.h"

#include <QString>
#include <atomic>
#include <memory>

namespace gstx {

struct ReceiveChainOptions
{
    bool zeroPlayoutDelay = false;
    QString audioSink = QStringLiteral("pulsesink");
};

// What a video decoder did, counted on the streaming thread and read for the statistics.
struct DecodeMeter
{
    std::atomic<quint64> frames{0};   // frames out of the decoder
    std::atomic<gint64> busyUs{0};    // time from a frame into the decoder until it is out
    std::atomic<gint64> enteredUs{0}; // when the frame being decoded went in; 0 when idle
};

// The decoding branch behind one of webrtcbin's source pads.
struct ReceiveChain
{
    QString kind;      // "audio", "video", or empty for other media
    QString error;     // why the media is not played (undecodable, or the branch failed); the
                       // pad then feeds a fakesink, and the track is still reported
    QString encoding;  // the RTP encoding name, e.g. "H264"
    ElementPtr volume; // audio: gain and mute
    std::shared_ptr<VideoFrameRelay> relay; // video: decoded frames
    ElementPtr decoder;                     // video: the decoder, for its name and output size
    std::shared_ptr<DecodeMeter> meter;     // video: what it decoded, and how long it took
};

// Builds, links and starts the branch for `pad` inside `pipeline`. Called on the streaming thread
// that added the pad, as a branch must be linked before data flows. Media that cannot be decoded,
// or whose branch fails to start (an audio output that cannot be opened), goes to a fakesink so
// it does not stall the others; a failed branch is taken out of the pipeline again. Touches
// GStreamer objects only.
ReceiveChain buildReceiveChain(GstBin *pipeline, GstPad *pad, const ReceiveChainOptions &options);

// Whether `object` belongs to a receiving branch that is being started right now. An element
// that fails to start posts its error on the bus as it fails; the branch then leaves the pipeline
// and its failure is reported with the track, so that error does not end the connection (a sound
// output that cannot be opened must not take the picture with it).
bool isStartingReceiveBranch(GstObject *object);

} // namespace gstx
