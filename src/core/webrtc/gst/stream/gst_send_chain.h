// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_stats.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/encode/h264_encoder.h"
#include "core/webrtc/gst/encode/rate_controller.h"
#include "core/webrtc/gst/stats/receiver_reports.h"

#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class QTimer;

namespace gstx {

// The encoding branch between one captured track's source and one of webrtcbin's sink pads:
// video is converted, scaled when asked, capped in frame rate, encoded to H.264 and packetised
// one slice at a time; sound is encoded to stereo Opus with in-band FEC. A leaky one-frame queue
// in front of the encoder drops a stale frame instead of queueing it.
class SendChain
{
public:
    static constexpr int videoPayloadType = 96;
    static constexpr int audioPayloadType = 111;
    static constexpr int defaultBitrate = 6000000;
    static constexpr int defaultMinBitrate = 1000000;
    static constexpr int defaultFrameRate = 30;

    // Builds the branch inside `pipeline`, links `source` into it and its end to a new sink pad
    // of `webrtc` announcing `streamId`, and starts it. Throws WebRtcError.
    static std::shared_ptr<SendChain> build(GstBin *pipeline, GstElement *webrtc, ElementPtr source,
                                            const QString &kind, const QString &streamId);
    ~SendChain();
    // The branch is built and started without its source: the capture (and the encoder's start
    // on its first frame) would share the processor with the offer and its way to the peer, and
    // everything encoded before the secure link stands is dropped anyway. The connection starts
    // it once the peer's answer is in. Idempotent.
    void startSource();

    QString kind() const { return _kind; }
    GstWebRTCRTPTransceiver *transceiver() const { return _transceiver.get(); }
    QString encoderName() const { return _encoder ? _encoder->factory() : QString(); }
    // The SSRC webrtcbin gave the branch's stream (not its retransmissions'), once negotiated.
    std::optional<quint32> ssrc() const;

    // The window the video bit rate moves in; the target starts at its top and follows the loss
    // the receiver reports (RateController, fed by onStats()).
    void setBitrateLimits(int minBitsPerSecond, int maxBitsPerSecond);
    int targetBitrate() const { return _rate.target(); }
    // One look at the connection's statistics for this branch's streams.
    struct StatsLook
    {
        double bytesSent = -1; // over all of the branch's RTP sources; -1 when unknown
        double timestamp = 0;  // ms
        // What the receiver last reported about the branch's stream, if anything.
        std::optional<ReceiverReports::Block> report;
        double packetsSent = -1;            // of the branch's own stream (no retransmissions)
        double retransmissionRequests = -1; // sequence numbers the receiver asked for again
    };
    // About twice a second. Video moves its bit rate; sound tells Opus how much loss to protect
    // against.
    void onStats(const StatsLook &look);
    // What the branch itself knows about its stream, added to its outbound-rtp entry:
    // targetBitrate, frameWidth, frameHeight, framesEncoded, encoderImplementation, scaleStep.
    void describe(rtc::RTCStats &outbound) const;
    // Frames beyond this rate are dropped before the encoder; 0 lets every frame through.
    void setMaxFramerate(double framesPerSecond);
    // Scales the picture down by `factor` (>= 1); 1 sends it as captured.
    void setScaleDownBy(double factor);
    // "maintain-framerate" watches the encoder and gives up resolution while it cannot keep up
    // (see FramerateKeeper); any other preference sends the picture at the asked scale.
    void setDegradationPreference(const QString &preference);
    // The adaptation's current step (0 = as asked, then smaller). Setting it is what the
    // adaptation does on its own; tests force a step with it.
    int scaleStep() const { return _step; }
    void setScaleStep(int step);

private:
    // Filled on the streaming threads, read and reset by the adaptation's timer.
    struct Meter
    {
        std::atomic<gint64> minInterval{0}; // nanoseconds
        GstClockTime last = GST_CLOCK_TIME_NONE;
        std::atomic<int> offered{0};      // frames past the frame-rate cap
        std::atomic<int> encoded{0};      // frames out of the encoder
        std::atomic<gint64> busyUs{0};    // time from a frame into the encoder until it is out
        std::atomic<gint64> enteredUs{0}; // when the frame being encoded went in; 0 when idle
        std::atomic<quint64> encodedTotal{0}; // frames out of the encoder since the start
    };
    static GstPadProbeReturn onFrame(GstPad *, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn onEncoderInput(GstPad *, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn onEncoderOutput(GstPad *, GstPadProbeInfo *info, gpointer data);
    void applyScale();
    void adapt();
    void buildVideo(GstBin *pipeline, GstElement *source);
    void buildAudio(GstBin *pipeline, GstElement *source);
    void linkToWebrtc(GstElement *webrtc, const QString &streamId);
    void addProbe(GstElement *element, const char *pad, GstPadProbeCallback callback);
    // Takes a branch that could not be finished out of the pipeline again, stopped.
    void removeBranch(GstBin *pipeline);

    QString _kind;
    ElementPtr _source;
    ElementPtr _last; // the element whose src pad feeds webrtcbin
    ElementPtr _scaleCaps;
    // Every element this chain put into the pipeline.
    std::vector<ElementPtr> _branch;
    PadPtr _sinkPad; // webrtcbin's request pad
    ObjectPtr<GstWebRTCRTPTransceiver> _transceiver;
    std::unique_ptr<H264Encoder> _encoder;
    ElementPtr _opus;
    RateController _rate;
    // The previous look at the statistics: what had been sent, and the receiver report then.
    double _lastBytesSent = -1;
    double _lastStatsMs = 0;
    std::optional<ReceiverReports::Block> _lastReport;
    double _lastPacketsSent = -1;
    double _lastRequests = -1;
    double _sinceReportMs = 0; // since the receiver's last report arrived
    int _stoppedWindows = 0; // measuring windows in a row in which the encoder gave nothing
    int _opusLossPercent = -1;
    // Shared with the pad probes, which own a reference each: streaming threads may run them
    // until the pipeline is down, after this chain is gone.
    std::shared_ptr<Meter> _meter = std::make_shared<Meter>();
    QSize _captured;
    double _scale = 1.0;          // what the scaling caps hold
    double _requestedScale = 1.0; // what the sender's parameters ask for
    int _step = 0;
    bool _settling = false; // the window after a step measures the change, not the load
    std::unique_ptr<QTimer> _adaptTimer;
    QElapsedTimer _window;
};

} // namespace gstx
