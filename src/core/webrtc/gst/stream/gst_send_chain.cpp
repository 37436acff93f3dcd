// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stream/gst_send_chain.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/encode/framerate_keeper.h"
#include "core/webrtc/gst/sdp/sender_capabilities.h"
#include "core/webrtc/webrtc_log.h"

#include <QTimer>
#include <cmath>
#include <gst/video/video.h>
#include <vector>

namespace gstx {

using rtc::WebRtcError;

namespace {

// What Opus is told to expect at least: its in-band FEC only carries redundancy when it expects
// some loss.
constexpr int minOpusLossPercent = 5;

ElementPtr make(const char *factory)
{
    auto e = makeElement(factory);
    if (!e)
        throw WebRtcError(std::string("the GStreamer element \"") + factory +
                          "\" is not installed");
    return e;
}

ElementPtr capsFilter(const char *caps)
{
    auto filter = make("capsfilter");
    CapsPtr parsed(gst_caps_from_string(caps));
    g_object_set(filter.get(), "caps", parsed.get(), nullptr);
    return filter;
}

// A queue that holds one item and drops the older one when full: behind a slow encoder the
// freshest picture wins.
ElementPtr freshQueue()
{
    auto queue = make("queue");
    g_object_set(queue.get(), "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                 guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
    return queue;
}

// The elements go into `added` as they join the bin, so that a failure can take them out again.
void addAndLink(GstBin *bin, const std::vector<GstElement *> &chain, std::vector<ElementPtr> &added)
{
    for (GstElement *e : chain) {
        gst_bin_add(bin, e); // the bin takes its own reference
        added.emplace_back(GST_ELEMENT(gst_object_ref(e)));
    }
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i]))
            throw WebRtcError(std::string("cannot link ") + GST_OBJECT_NAME(chain[i - 1]) + " to " +
                              GST_OBJECT_NAME(chain[i]));
    }
}

} // namespace

std::shared_ptr<SendChain> SendChain::build(GstBin *pipeline, GstElement *webrtc, ElementPtr source,
                                            const QString &kind, const QString &streamId)
{
    std::shared_ptr<SendChain> chain(new SendChain);
    chain->_kind = kind;
    chain->_source = std::move(source);
    try {
        if (kind == QLatin1String("video"))
            chain->buildVideo(pipeline, chain->_source.get());
        else
            chain->buildAudio(pipeline, chain->_source.get());
        chain->linkToWebrtc(webrtc, streamId);
        // The capture waits for startSource(): see there.
        gst_element_set_locked_state(chain->_source.get(), TRUE);
        if (!gst_bin_sync_children_states(pipeline))
            throw WebRtcError("the sending branch did not start");
    } catch (...) {
        // A half-built branch would stay in the running pipeline, linked to webrtcbin.
        chain->removeBranch(pipeline);
        if (chain->_sinkPad)
            gst_element_release_request_pad(webrtc, chain->_sinkPad.get());
        throw;
    }
    return chain;
}

SendChain::~SendChain() = default;

void SendChain::startSource()
{
    if (!_source || !gst_element_is_locked_state(_source.get()))
        return;
    gst_element_set_locked_state(_source.get(), FALSE);
    if (!gst_element_sync_state_with_parent(_source.get()))
        qCWarning(lcWebRtc) << "The" << _kind << "capture did not start";
}

void SendChain::removeBranch(GstBin *pipeline)
{
    for (const auto &e : _branch) {
        gst_element_set_locked_state(e.get(), TRUE);
        gst_element_set_state(e.get(), GST_STATE_NULL);
        if (GST_OBJECT_PARENT(e.get()) == GST_OBJECT(pipeline))
            gst_bin_remove(pipeline, e.get());
    }
    _branch.clear();
}

void SendChain::addProbe(GstElement *element, const char *pad, GstPadProbeCallback callback)
{
    PadPtr target(gst_element_get_static_pad(element, pad));
    gst_pad_add_probe(target.get(), GST_PAD_PROBE_TYPE_BUFFER, callback,
                      new std::shared_ptr<Meter>(_meter),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Meter> *>(data); });
}

GstPadProbeReturn SendChain::onFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    Meter *cap = static_cast<std::shared_ptr<Meter> *>(data)->get();
    const gint64 interval = cap->minInterval.load();
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (interval > 0 && GST_CLOCK_TIME_IS_VALID(pts)) {
        // A little slack: a capture at exactly the cap rate jitters around the interval.
        if (GST_CLOCK_TIME_IS_VALID(cap->last) && pts > cap->last &&
            gint64(pts - cap->last) < interval * 9 / 10)
            return GST_PAD_PROBE_DROP;
        cap->last = pts;
    }
    ++cap->offered;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SendChain::onEncoderInput(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<std::shared_ptr<Meter> *>(data))->enteredUs.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SendChain::onEncoderOutput(GstPad *, GstPadProbeInfo *, gpointer data)
{
    Meter *meter = static_cast<std::shared_ptr<Meter> *>(data)->get();
    ++meter->encoded;
    ++meter->encodedTotal;
    // Encoders tuned for latency give each frame back before taking the next, so this is the
    // time spent on it; one that holds frames back is measured from its latest input.
    const gint64 entered = meter->enteredUs.exchange(0);
    if (entered > 0)
        meter->busyUs += std::min<gint64>(g_get_monotonic_time() - entered, G_USEC_PER_SEC);
    return GST_PAD_PROBE_OK;
}

void SendChain::buildVideo(GstBin *pipeline, GstElement *source)
{
    _encoder = H264Encoder::create(defaultFrameRate, _rate.target());
    if (!_encoder)
        throw WebRtcError("no H.264 encoder is installed");
    auto queue = freshQueue();
    auto convert = make("videoconvert");
    g_object_set(convert.get(), "n-threads", 2u, nullptr);
    auto scale = make("videoscale");
    _scaleCaps = capsFilter("video/x-raw,format=I420");
    // Constrained baseline: every decoder has it, and it has no B-frames by definition.
    auto profile =
        capsFilter("video/x-h264,profile=constrained-baseline,stream-format=byte-stream");
    auto pay = make("rtph264pay");
    // Parameter sets before every keyframe (a receiver can start at any of them), and each slice
    // sent as soon as it is encoded.
    const guint ssrc = g_random_int();
    g_object_set(pay.get(), "config-interval", -1, "pt", guint(videoPayloadType), "ssrc", ssrc,
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(pay.get()), "aggregate-mode", "zero-latency");
    // The SSRC in the caps as well: webrtcbin takes it from them when the descriptions are applied
    // (for the offer's lines and the retransmission stream's map), and the capture, which would
    // otherwise bring the payloader's own, starts only at the answer (startSource).
    const QByteArray rtpCaps = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
                               "payload=" +
                               QByteArray::number(videoPayloadType) +
                               ",ssrc=(uint)" + QByteArray::number(ssrc);
    auto rtp = capsFilter(rtpCaps.constData());

    addProbe(queue.get(), "sink", &SendChain::onFrame);
    addProbe(_encoder->element(), "sink", &SendChain::onEncoderInput);
    addProbe(_encoder->element(), "src", &SendChain::onEncoderOutput);
    addAndLink(pipeline,
               {source, queue.get(), convert.get(), scale.get(), _scaleCaps.get(),
                _encoder->element(), profile.get(), pay.get(), rtp.get()},
               _branch);
    _last = std::move(rtp);
}

void SendChain::buildAudio(GstBin *pipeline, GstElement *source)
{
    auto queue = make("queue");
    g_object_set(queue.get(), "max-size-time", guint64(100 * GST_MSECOND), "max-size-buffers", 0u,
                 "max-size-bytes", 0u, nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
    auto convert = make("audioconvert");
    auto resample = make("audioresample");
    auto stereo = capsFilter("audio/x-raw,rate=48000,channels=2");
    auto encoder = make("opusenc");
    // In-band FEC only does anything when the encoder expects losses. 10 ms frames halve the
    // packetisation delay of the default 20 ms.
    g_object_set(encoder.get(), "bitrate", 128000, "inband-fec", TRUE, "packet-loss-percentage",
                 minOpusLossPercent, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "frame-size", "10");
    gst_util_set_object_arg(G_OBJECT(encoder.get()), "audio-type", "generic");
    _opus = ElementPtr(GST_ELEMENT(gst_object_ref(encoder.get())));
    auto pay = make("rtpopuspay");
    const guint ssrc = g_random_int();
    g_object_set(pay.get(), "pt", guint(audioPayloadType), "ssrc", ssrc, nullptr);
    const QByteArray rtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                               "payload=" +
                               QByteArray::number(audioPayloadType) +
                               ",ssrc=(uint)" + QByteArray::number(ssrc);
    auto rtp = capsFilter(rtpCaps.constData());
    addAndLink(pipeline,
               {source, queue.get(), convert.get(), resample.get(), stereo.get(), encoder.get(),
                pay.get(), rtp.get()},
               _branch);
    _last = std::move(rtp);
}

void SendChain::linkToWebrtc(GstElement *webrtc, const QString &streamId)
{
    _sinkPad.reset(gst_element_request_pad_simple(webrtc, "sink_%u"));
    if (!_sinkPad)
        throw WebRtcError("webrtcbin gave no sink pad");
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(_sinkPad.get()), "msid"))
        g_object_set(_sinkPad.get(), "msid", streamId.toUtf8().constData(), nullptr);
    PadPtr src(gst_element_get_static_pad(_last.get(), "src"));
    if (gst_pad_link(src.get(), _sinkPad.get()) != GST_PAD_LINK_OK)
        throw WebRtcError("the sending branch cannot be linked to webrtcbin");
    GstWebRTCRTPTransceiver *raw = nullptr;
    g_object_get(_sinkPad.get(), "transceiver", &raw, nullptr);
    _transceiver.reset(raw);
    if (_transceiver) {
        g_object_set(_transceiver.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     nullptr);
        if (_kind == QLatin1String("video")) {
            // Lost packets are asked for again (RTX); a receiver that cannot wait asks for a
            // keyframe (PLI), which reaches the encoder as a force-key-unit event.
            g_object_set(_transceiver.get(), "do-nack", TRUE, nullptr);
        } else {
            // Opus protects itself (in-band FEC); the offer must say so for the receiver's decoder
            // to use it, and webrtcbin only writes what the line's caps carry.
            CapsPtr opus =
                codecPreferenceCaps(_kind, senderCapabilities(_kind).codecs, audioPayloadType);
            g_object_set(_transceiver.get(), "codec-preferences", opus.get(), nullptr);
        }
    }
}

std::optional<quint32> SendChain::ssrc() const
{
    if (!_sinkPad)
        return std::nullopt;
    CapsPtr caps(gst_pad_get_current_caps(_sinkPad.get()));
    guint value = 0;
    if (!caps || gst_caps_get_size(caps.get()) == 0 ||
        !gst_structure_get_uint(gst_caps_get_structure(caps.get(), 0), "ssrc", &value))
        return std::nullopt;
    return value;
}

void SendChain::setBitrateLimits(int minBitsPerSecond, int maxBitsPerSecond)
{
    if (maxBitsPerSecond <= 0)
        return;
    minBitsPerSecond = std::clamp(minBitsPerSecond, 1, maxBitsPerSecond);
    _rate = RateController({minBitsPerSecond, maxBitsPerSecond});
    if (_encoder)
        _encoder->setBitrate(_rate.target());
}

namespace {

// The share of packets lost between two receiver reports. A report's own fraction covers only the
// time since the receiver's previous report, which with prompt feedback is often a few
// milliseconds (and then mostly 0 or a single packet's worth); the counters cover whatever time
// lies between the two looks.
// Without a receiver report for this long, the loss is taken from retransmission requests.
constexpr double staleReportMs = 1000;

double lossSince(const std::optional<ReceiverReports::Block> &previous,
                 const ReceiverReports::Block &latest)
{
    if (!previous)
        return latest.fractionLost;
    const qint64 expected = qint64(latest.extendedHighestSeq) - qint64(previous->extendedHighestSeq);
    if (expected <= 0)
        return latest.fractionLost;
    const qint64 lost = latest.cumulativeLost - previous->cumulativeLost;
    return std::clamp(double(lost) / double(expected), 0.0, 1.0);
}

} // namespace

void SendChain::onStats(const StatsLook &look)
{
    RateController::Report report;
    const double bytes = look.bytesSent;
    if (_lastBytesSent >= 0 && bytes >= _lastBytesSent && look.timestamp > _lastStatsMs) {
        report.seconds = (look.timestamp - _lastStatsMs) / 1000.0;
        report.sentBitrate = (bytes - _lastBytesSent) * 8 / report.seconds;
    }
    _lastBytesSent = bytes;
    _lastStatsMs = look.timestamp;
    if (look.report && (!_lastReport || look.report->receivedUs != _lastReport->receivedUs)) {
        report.fractionLost = lossSince(_lastReport, *look.report);
        report.jitterSeconds = double(look.report->jitter) / (_opus ? 48000 : 90000);
        _lastReport = look.report;
        _sinceReportMs = 0;
    } else {
        _sinceReportMs += report.seconds * 1000;
    }
    const double packets = look.packetsSent - _lastPacketsSent;
    const double requests = look.retransmissionRequests - _lastRequests;
    if (!report.fractionLost && _sinceReportMs >= staleReportMs && _lastPacketsSent >= 0 &&
        _lastRequests >= 0 && packets > 0 && requests >= 0) {
        // A receiver that keeps asking for lost packets sends its requests early, and GStreamer
        // then sends nothing but those (no report blocks) for as long as the loss lasts: seconds
        // under a full link, while the target should fall. What it asks for again stands in for
        // the loss then (an upper bound: a packet may be asked for more than once).
        report.fractionLost = std::min(requests / packets, 1.0);
        report.lossFromRequests = true;
    }
    if (look.packetsSent >= 0)
        _lastPacketsSent = look.packetsSent;
    if (look.retransmissionRequests >= 0)
        _lastRequests = look.retransmissionRequests;

    if (_opus) {
        if (!report.fractionLost)
            return;
        // Room for what was lost lately, never less than a little: the first losses of a link
        // that turns bad come before any report says so.
        const int percent = std::clamp(int(std::ceil(*report.fractionLost * 100 * 1.5)),
                                       minOpusLossPercent, 50);
        if (percent != _opusLossPercent) {
            _opusLossPercent = percent;
            g_object_set(_opus.get(), "packet-loss-percentage", percent, nullptr);
            qCDebug(lcWebRtc) << "Opus expects" << percent << "% packet loss";
        }
        return;
    }
    if (!_encoder)
        return;
    const auto decision = _rate.update(report);
    if (!decision.changed)
        return;
    _encoder->setBitrate(decision.target);
    qCInfo(lcWebRtc).noquote() << QStringLiteral("Video bit rate %1 kbit/s: %2")
                                      .arg(decision.target / 1000)
                                      .arg(decision.reason);
}

void SendChain::describe(rtc::RTCStats &outbound) const
{
    if (_opus) {
        outbound.members["encoderImplementation"] = "opusenc";
        outbound.members["expectedPacketLoss"] = std::max(_opusLossPercent, minOpusLossPercent);
        return;
    }
    if (!_encoder)
        return;
    outbound.members["encoderImplementation"] = _encoder->factory().toStdString();
    outbound.members["targetBitrate"] = _rate.target();
    outbound.members["framesEncoded"] = _meter->encodedTotal.load();
    outbound.members["scaleStep"] = _step;
    outbound.members["scaleResolutionDownBy"] = _requestedScale * FramerateKeeper::scaleOf(_step);
    PadPtr pad(gst_element_get_static_pad(_encoder->element(), "sink"));
    CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    GstVideoInfo info;
    if (caps && gst_video_info_from_caps(&info, caps.get())) {
        outbound.members["frameWidth"] = info.width;
        outbound.members["frameHeight"] = info.height;
    }
}

void SendChain::setMaxFramerate(double framesPerSecond)
{
    _meter->minInterval.store(framesPerSecond > 0 ? gint64(GST_SECOND / framesPerSecond) : 0);
    if (_encoder && framesPerSecond >= 1)
        _encoder->setFrameRate(int(framesPerSecond + 0.5));
}

void SendChain::setScaleDownBy(double factor)
{
    if (factor < 1.0)
        return;
    _requestedScale = factor;
    applyScale();
}

void SendChain::applyScale()
{
    const double factor = _requestedScale * FramerateKeeper::scaleOf(_step);
    if (!_scaleCaps || factor == _scale)
        return;
    PadPtr pad(gst_element_get_static_pad(_source.get(), "src"));
    CapsPtr current(gst_pad_get_current_caps(pad.get()));
    GstVideoInfo info;
    if (!current || !gst_video_info_from_caps(&info, current.get())) {
        qCDebug(lcWebRtc) << "Scaling waits for the first captured frame";
        return;
    }
    _scale = factor;
    CapsPtr caps(gst_caps_from_string("video/x-raw,format=I420"));
    if (factor > 1.0) {
        // Even sizes: 4:2:0 chroma needs them.
        const int width = std::max(16, int(info.width / factor) & ~1);
        const int height = std::max(16, int(info.height / factor) & ~1);
        gst_caps_set_simple(caps.get(), "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                            nullptr);
    }
    g_object_set(_scaleCaps.get(), "caps", caps.get(), nullptr);
}

void SendChain::setDegradationPreference(const QString &preference)
{
    if (!_encoder)
        return;
    if (preference != QLatin1String("maintain-framerate")) {
        _adaptTimer.reset();
        setScaleStep(0);
        return;
    }
    if (_adaptTimer)
        return;
    // Windows of two seconds: long enough to see through one heavy frame (a keyframe, a scene
    // change), short enough that a loaded machine loses its frame rate only briefly.
    _adaptTimer = std::make_unique<QTimer>();
    _adaptTimer->setInterval(2000);
    QObject::connect(_adaptTimer.get(), &QTimer::timeout, _adaptTimer.get(), [this] { adapt(); });
    _adaptTimer->start();
    _window.start();
    _settling = true; // the first window holds the pipeline's start-up
}

void SendChain::setScaleStep(int step)
{
    step = std::clamp(step, 0, FramerateKeeper::steps - 1);
    if (step == _step)
        return;
    _step = step;
    _settling = true;
    applyScale();
}

void SendChain::adapt()
{
    const double seconds = std::max<qint64>(_window.restart(), 1) / 1000.0;
    FramerateKeeper::Load load;
    load.offeredFps = _meter->offered.exchange(0) / seconds;
    load.encodedFps = _meter->encoded.exchange(0) / seconds;
    load.busy = _meter->busyUs.exchange(0) / (seconds * G_USEC_PER_SEC);
    qCDebug(lcWebRtc) << "Encoder load:" << load.encodedFps << "of" << load.offeredFps
                      << "fps, busy" << load.busy << "at step" << _step;
    if (_settling) {
        _settling = false;
        return;
    }
    _stoppedWindows = FramerateKeeper::stopped(load) ? _stoppedWindows + 1 : 0;
    if (_stoppedWindows == FramerateKeeper::stoppedWindows) {
        // Nothing else notices: the connection stays up and the receiver keeps the last frame.
        // Said as the element's own error, so that it ends the share like any stopped element.
        GstElement *encoder = _encoder->element();
        qCWarning(lcWebRtc) << "The encoder" << _encoder->factory() << "gave no frame for"
                            << FramerateKeeper::stoppedWindows * 2 << "s while"
                            << qRound(load.offeredFps) << "fps went in";
        gst_element_post_message(
            encoder, gst_message_new_error(GST_OBJECT(encoder),
                                           ErrorPtr(g_error_new_literal(
                                                        GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE,
                                                        "the encoder stopped giving frames"))
                                               .get(),
                                           nullptr));
        return;
    }
    const int next = FramerateKeeper::nextStep(_step, load);
    if (next == _step)
        return;
    qCInfo(lcWebRtc).nospace() << "Encoder " << (next > _step ? "cannot keep up" : "keeps up")
                               << " (" << qRound(load.encodedFps) << " of "
                               << qRound(load.offeredFps) << " fps, busy "
                               << qRound(load.busy * 100) << "%): picture scaled down by "
                               << _requestedScale * FramerateKeeper::scaleOf(next);
    setScaleStep(next);
}

} // namespace gstx
