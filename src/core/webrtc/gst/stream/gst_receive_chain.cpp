// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stream/gst_receive_chain.h"

#include "core/webrtc/gst/stream/h264_decoder.h"

#include <QScopeGuard>
#include <gst/app/gstappsink.h>
#include <initializer_list>
#include <vector>

namespace gstx {

namespace {

// The first factory of `names` that is installed.
ElementPtr makeFirst(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (auto e = makeElement(name))
            return e;
    }
    return nullptr;
}

ElementPtr makeFirst(const QStringList &names)
{
    for (const QString &name : names) {
        if (auto e = makeElement(name.toLatin1().constData()))
            return e;
    }
    return nullptr;
}

GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
{
    auto *relay = static_cast<std::shared_ptr<VideoFrameRelay> *>(data);
    SamplePtr sample(gst_app_sink_pull_sample(sink));
    if (sample)
        (*relay)->pushSample(sample.get());
    return GST_FLOW_OK;
}

GstPadProbeReturn noteDecodedSize(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure *s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0)
                                                            : nullptr;
    int width = 0, height = 0;
    if (s && gst_structure_get_int(s, "width", &width) &&
        gst_structure_get_int(s, "height", &height)) {
        (*static_cast<std::shared_ptr<VideoFrameRelay> *>(data))
            ->setDecodedSize(QSize(width, height));
    }
    return GST_PAD_PROBE_OK;
}

void freeRelay(gpointer data)
{
    delete static_cast<std::shared_ptr<VideoFrameRelay> *>(data);
}

void freeMeter(gpointer data)
{
    delete static_cast<std::shared_ptr<DecodeMeter> *>(data);
}

GstPadProbeReturn onDecoderInput(GstPad *, GstPadProbeInfo *, gpointer data)
{
    (*static_cast<std::shared_ptr<DecodeMeter> *>(data))->enteredUs.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecoderOutput(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto &meter = *static_cast<std::shared_ptr<DecodeMeter> *>(data);
    ++meter->frames;
    // Slice threading gives each frame back before taking the next: this is its decode time.
    const gint64 entered = meter->enteredUs.exchange(0);
    if (entered > 0)
        meter->busyUs += std::min<gint64>(g_get_monotonic_time() - entered, G_USEC_PER_SEC);
    return GST_PAD_PROBE_OK;
}

void meterDecoder(GstElement *decoder, const std::shared_ptr<DecodeMeter> &meter)
{
    PadPtr sink(gst_element_get_static_pad(decoder, "sink"));
    PadPtr src(gst_element_get_static_pad(decoder, "src"));
    if (!sink || !src)
        return;
    gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderInput,
                      new std::shared_ptr<DecodeMeter>(meter), freeMeter);
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, onDecoderOutput,
                      new std::shared_ptr<DecodeMeter>(meter), freeMeter);
}

// Takes a branch that failed out of the bin again: stopped, unlinked, released with its holders.
void removeBranch(GstBin *bin, const std::vector<GstElement *> &chain)
{
    for (GstElement *e : chain) {
        gst_element_set_locked_state(e, TRUE);
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(bin, e);
    }
}

bool linkPad(GstPad *pad, GstElement *first)
{
    PadPtr sink(gst_element_get_static_pad(first, "sink"));
    return sink && gst_pad_link(pad, sink.get()) == GST_PAD_LINK_OK;
}

// Set on a branch's elements while they are brought to the bin's state (isStartingReceiveBranch).
constexpr char startingKey[] = "glimmora-starting-branch";

// Adds `chain` to the bin, links it in order, brings it to the bin's state and feeds it from
// `pad`. On failure the chain leaves the bin and `error` says which step failed.
bool addAndLink(GstBin *bin, GstPad *pad, const std::vector<GstElement *> &chain, QString &error)
{
    // Marked from before they join the bin until they run or have left it again: the bin may
    // bring them to its state from another thread meanwhile (another branch's sink finishing its
    // start makes the pipeline set every child's state), and an error posted then is this
    // branch's failure too, not the connection's.
    for (GstElement *e : chain)
        g_object_set_data(G_OBJECT(e), startingKey, GINT_TO_POINTER(1));
    auto unmark = qScopeGuard([&chain] {
        for (GstElement *e : chain)
            g_object_set_data(G_OBJECT(e), startingKey, nullptr);
    });
    for (GstElement *e : chain)
        gst_bin_add(bin, e);
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            error = QStringLiteral("%1 does not link to %2")
                        .arg(QString::fromUtf8(GST_OBJECT_NAME(chain[i - 1])),
                             QString::fromUtf8(GST_OBJECT_NAME(chain[i])));
            removeBranch(bin, chain);
            return false;
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!gst_element_sync_state_with_parent(*it)) {
            error = QString::fromUtf8(GST_OBJECT_NAME(*it)) + QStringLiteral(" did not start");
            removeBranch(bin, chain);
            return false;
        }
    }
    if (!linkPad(pad, chain.front())) {
        error = QStringLiteral("the received media does not link to its decoder");
        removeBranch(bin, chain);
        return false;
    }
    return true;
}

void discard(GstBin *bin, GstPad *pad)
{
    auto sink = makeElement("fakesink");
    if (!sink)
        return;
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
    QString ignored;
    addAndLink(bin, pad, {sink.get()}, ignored);
}

bool buildVideo(GstBin *bin, GstPad *pad, const QString &encoding,
                const ReceiveChainOptions &options, ReceiveChain &out)
{
    out.error = QStringLiteral("no decoder for ") + encoding;
    ElementPtr depay, parse, decoder, tagAsBt601;
    if (encoding == QLatin1String("H264")) {
        depay = makeElement("rtph264depay");
        parse = makeElement("h264parse");
        decoder = makeFirst(H264Decoder::preferred());
    } else if (encoding == QLatin1String("VP8")) {
        depay = makeElement("rtpvp8depay");
        decoder = makeElement("vp8dec");
        // VP8 is BT.601 by definition, and browsers encode it so at every size, but the decoder
        // tags a high-definition picture with GStreamer's default for its size, BT.709: its
        // colours would be drawn shifted. (Optional: without it, the tag stays.)
        tagAsBt601 = makeElement("capssetter");
        if (tagAsBt601) {
            CapsPtr bt601(gst_caps_from_string("video/x-raw,colorimetry=bt601"));
            g_object_set(tagAsBt601.get(), "caps", bt601.get(), nullptr);
        }
    } else if (encoding == QLatin1String("VP9")) {
        depay = makeElement("rtpvp9depay");
        decoder = makeElement("vp9dec");
    } else {
        return false;
    }
    // Scaling and conversion in one pass where the element exists (GStreamer 1.22's
    // videoconvertscale); the size filter behind it follows the views' size (see the relay).
    auto convert = makeFirst({"videoconvertscale", "videoconvert"});
    ElementPtr scaler;
    if (convert && g_strcmp0(GST_OBJECT_NAME(gst_element_get_factory(convert.get())),
                             "videoconvertscale") != 0)
        scaler = makeElement("videoscale");
    auto size = makeElement("capsfilter");
    auto sink = makeElement("appsink");
    if (!depay || !decoder || !convert || !size || !sink ||
        (encoding == QLatin1String("H264") && !parse))
        return false;

    if (g_object_class_find_property(G_OBJECT_GET_CLASS(depay.get()), "request-keyframe")) {
        // A packet that stays lost after its retransmission was asked for (or came too late for
        // the jitter buffer) breaks the picture until the next keyframe: ask for one at once
        // (PLI) instead of waiting for the sender's interval.
        g_object_set(depay.get(), "request-keyframe", TRUE, nullptr);
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(depay.get()), "wait-for-keyframe") &&
        encoding != QLatin1String("H264")) {
        // The VP8 and VP9 decoders show a frame that refers to a lost one as a smeared picture,
        // and every frame after it, until the next keyframe: hold the last good picture instead.
        // (The H.264 decoder is told the same below; its parser keeps the stream whole.)
        g_object_set(depay.get(), "wait-for-keyframe", TRUE, nullptr);
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder.get()), "output-corrupt")) {
        // Grey smears before the first keyframe help nobody: show nothing until it arrives.
        g_object_set(decoder.get(), "output-corrupt", FALSE, nullptr);
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder.get()), "thread-type")) {
        // Frame threading holds back one frame per thread; slices cost no delay.
        gst_util_set_object_arg(G_OBJECT(decoder.get()), "thread-type", "slice");
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(convert.get()), "n-threads"))
        g_object_set(convert.get(), "n-threads", 2, nullptr);
    if (scaler && g_object_class_find_property(G_OBJECT_GET_CLASS(scaler.get()), "n-threads"))
        g_object_set(scaler.get(), "n-threads", 2, nullptr);

    // I420 for QVideoSinks, RGBA for GL views: the size filter in front says which (the relay).
    CapsPtr caps(gst_caps_from_string("video/x-raw,format={ I420, RGBA }"));
    g_object_set(sink.get(), "caps", caps.get(), "max-buffers", 1, "drop", TRUE, "sync",
                 gboolean(!options.zeroPlayoutDelay), "qos", FALSE, nullptr);
    out.relay = VideoFrameRelay::create();
    out.relay->setSizeFilter(size.get());
    // The size as decoded, for the renderer's videoSize, whatever the views are given.
    PadPtr convertSink(gst_element_get_static_pad(convert.get(), "sink"));
    gst_pad_add_probe(convertSink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &noteDecodedSize,
                      new std::shared_ptr<VideoFrameRelay>(out.relay), freeRelay);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                               new std::shared_ptr<VideoFrameRelay>(out.relay), freeRelay);

    out.meter = std::make_shared<DecodeMeter>();
    meterDecoder(decoder.get(), out.meter);

    std::vector<GstElement *> chain{depay.get()};
    if (parse)
        chain.push_back(parse.get());
    chain.push_back(decoder.get());
    if (tagAsBt601)
        chain.push_back(tagAsBt601.get());
    chain.push_back(convert.get());
    if (scaler)
        chain.push_back(scaler.get());
    chain.insert(chain.end(), {size.get(), sink.get()});
    if (!addAndLink(bin, pad, chain, out.error))
        return false;
    out.decoder = std::move(decoder);
    return true;
}

bool buildAudio(GstBin *bin, GstPad *pad, const QString &encoding,
                const ReceiveChainOptions &options, ReceiveChain &out)
{
    out.error = QStringLiteral("no decoder for ") + encoding;
    if (encoding != QLatin1String("OPUS"))
        return false;
    auto depay = makeElement("rtpopusdepay");
    auto decoder = makeElement("opusdec");
    auto convert = makeElement("audioconvert");
    auto volume = makeElement("volume");
    auto convert2 = makeElement("audioconvert");
    auto resample = makeElement("audioresample");
    auto sink = makeElement(options.audioSink.toUtf8().constData());
    if (!sink)
        sink = makeElement("autoaudiosink");
    if (!sink) {
        out.error = QStringLiteral("no audio output");
        return false;
    }
    if (!depay || !decoder || !convert || !volume || !convert2 || !resample)
        return false;
    // Conceal lost packets from the redundancy the sender puts in the next one.
    g_object_set(decoder.get(), "use-inband-fec", TRUE, "plc", TRUE, nullptr);
    if (options.zeroPlayoutDelay) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "buffer-time")) {
            // A short device buffer: enough to ride out scheduling hiccups, not a queue.
            g_object_set(sink.get(), "buffer-time", gint64(60000), "latency-time", gint64(10000),
                         nullptr);
        }
        g_object_set(sink.get(), "sync", FALSE, nullptr);
    }
    if (!addAndLink(bin, pad,
                    {depay.get(), decoder.get(), convert.get(), volume.get(), convert2.get(),
                     resample.get(), sink.get()},
                    out.error)) {
        return false;
    }
    out.volume = std::move(volume);
    return true;
}

} // namespace

ReceiveChain buildReceiveChain(GstBin *pipeline, GstPad *pad, const ReceiveChainOptions &options)
{
    ReceiveChain out;
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure *s =
        caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char *media = s ? gst_structure_get_string(s, "media") : nullptr;
    const char *encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    out.encoding = QString::fromUtf8(encoding ? encoding : "").toUpper();
    const QString kind = QString::fromUtf8(media ? media : "");

    bool ok = false;
    if (kind == QLatin1String("video"))
        ok = buildVideo(pipeline, pad, out.encoding, options, out);
    else if (kind == QLatin1String("audio"))
        ok = buildAudio(pipeline, pad, out.encoding, options, out);
    if (kind == QLatin1String("video") || kind == QLatin1String("audio"))
        out.kind = kind; // reported even when not played: the sender's track is there
    if (ok) {
        out.error.clear();
    } else {
        out.volume.reset();
        out.relay.reset();
        out.decoder.reset();
        out.meter.reset();
        if (!gst_pad_is_linked(pad))
            discard(pipeline, pad);
    }
    return out;
}

bool isStartingReceiveBranch(GstObject *object)
{
    for (GstObject *o = object; o; o = GST_OBJECT_PARENT(o)) {
        if (g_object_get_data(G_OBJECT(o), startingKey))
            return true;
    }
    return false;
}

} // namespace gstx
