#pragma once

#include "core/webrtc/gst/gst_ptr.h"
#include "core/webrtc/gst/h264_encoder.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <memory>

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
    static constexpr int defaultFrameRate = 30;

    // Builds the branch inside `pipeline`, links `source` into it and its end to a new sink pad
    // of `webrtc` announcing `streamId`, and starts it. Throws WebRtcError.
    static std::shared_ptr<SendChain> build(GstBin *pipeline, GstElement *webrtc, ElementPtr source,
                                            const QString &kind, const QString &streamId);
    ~SendChain();

    QString kind() const { return _kind; }
    GstWebRTCRTPTransceiver *transceiver() const { return _transceiver.get(); }
    QString encoderName() const { return _encoder ? _encoder->factory() : QString(); }

    void setBitrate(int bitsPerSecond);
    // Frames beyond this rate are dropped before the encoder; 0 lets every frame through.
    void setMaxFramerate(double framesPerSecond);
    // Scales the picture down by `factor` (>= 1); 1 sends it as captured.
    void setScaleDownBy(double factor);

private:
    struct RateCap
    {
        std::atomic<gint64> minInterval{0}; // nanoseconds; read on the streaming thread
        GstClockTime last = GST_CLOCK_TIME_NONE;
    };
    static GstPadProbeReturn onFrame(GstPad *, GstPadProbeInfo *info, gpointer data);
    void buildVideo(GstBin *pipeline, GstElement *source);
    void buildAudio(GstBin *pipeline, GstElement *source);
    void linkToWebrtc(GstElement *webrtc, const QString &streamId);

    QString _kind;
    ElementPtr _source;
    ElementPtr _last; // the element whose src pad feeds webrtcbin
    ElementPtr _scaleCaps;
    PadPtr _sinkPad; // webrtcbin's request pad
    ObjectPtr<GstWebRTCRTPTransceiver> _transceiver;
    std::unique_ptr<H264Encoder> _encoder;
    std::unique_ptr<RateCap> _rateCap = std::make_unique<RateCap>();
    QSize _captured;
    double _scale = 1.0;
};

} // namespace gstx
