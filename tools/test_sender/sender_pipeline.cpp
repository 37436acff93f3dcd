/*
 * Builds and runs the benchmark's GStreamer sending pipeline: a live test picture (or the X
 * screen), x264 and RTP payloading, and an optional Opus tone, all feeding one webrtcbin. start()
 * parses the pipeline text, wires webrtcbin's signals and the bus to a heap-held Gst block, and
 * sets PLAYING; webrtcbin then asks for negotiation, and the offer and each ICE candidate are
 * posted to the Qt thread as signals. The remote answer and candidates come back through
 * setRemoteDescription() and addRemoteCandidate(). stop() must disconnect the callbacks before the
 * Gst block is destroyed, because every callback holds a raw pointer to it.
 */
#include "sender_pipeline.h"

#include "stamp_pattern.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // webrtcbin's types are still marked unstable in 1.22
#endif
#include <gst/webrtc/webrtc.h>

Q_LOGGING_CATEGORY(lcSender, "glimmora.testsender")

namespace {

struct GstObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

QString sdpText(const GstSDPMessage *sdp)
{
    gchar *text = gst_sdp_message_as_text(sdp);
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// libnice announces every host candidate to UPnP gateways unless told not to; a benchmark has no
// business talking to the network's router.
void disableUpnp(GstElement *webrtc)
{
    // Walks every element nested inside webrtcbin, so nice elements created for its transports are
    // found wherever they sit.
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        const gchar *name = factory ? gst_plugin_feature_get_name(factory) : nullptr;
        if (name && (g_str_equal(name, "nicesrc") || g_str_equal(name, "nicesink"))) {
            GObject *agent = nullptr;
            g_object_get(element, "agent", &agent, nullptr);
            if (agent) {
                // The nice element hands out a new reference to its agent, which is released on
                // the next line.
                g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }
        // The iterator's GValue must be reset before it is reused for the next element.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

} // namespace

// Callback context shared with GStreamer threads: every signal, probe and bus watch gets a raw
// pointer to this block, so it must outlive them all; owner is a QPointer so queued calls can tell
// whether the SenderPipeline still exists.
struct SenderPipeline::Gst
{
    ElementPtr pipeline;
    GstElement *webrtc = nullptr; // owned by the pipeline
    GstVideoInfo videoInfo{};
    QPointer<SenderPipeline> owner;
    std::atomic<quint32> *counter = nullptr;

    static GstPadProbeReturn onRawFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<Gst *>(data);
        // Making the buffer writable may return a copy, so the probe data is replaced with it on
        // the next line; otherwise the stamp would be painted into a copy that never travels
        // downstream.
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstVideoFrame frame;
        // If the frame cannot be mapped it passes on unstamped; the counter is not advanced.
        if (!gst_video_frame_map(&frame, &self->videoInfo, buffer, GST_MAP_WRITE))
            return GST_PAD_PROBE_OK;
        // The stamp is the moment the picture leaves the source: what the receiver's latency is
        // counted from.
        const StampPattern::Stamp stamp{StampPattern::nowMicros(), self->counter->fetch_add(1)};
        const int width = GST_VIDEO_FRAME_WIDTH(&frame);
        const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
        StampPattern::paintLuma(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height, stamp);
        // I420's two chroma planes are halved both ways, hence the 2, 2 subsampling and one byte
        // per sample; setting them to neutral keeps the stamp band grey after the colour
        // conversion.
        for (int plane = 1; plane < 3; ++plane)
            StampPattern::neutraliseChroma(
                static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane), width, height, 2, 2, 1);
        gst_video_frame_unmap(&frame);
        return GST_PAD_PROBE_OK;
    }

    static void onNegotiationNeeded(GstElement *webrtc, gpointer data)
    {
        // The promise's change function runs once webrtcbin has the offer, on webrtcbin's thread,
        // with the Gst block as its data.
        auto *promise = gst_promise_new_with_change_func(&Gst::onOfferCreated, data, nullptr);
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    }

    static void onOfferCreated(GstPromise *promise, gpointer data)
    {
        auto *self = static_cast<Gst *>(data);
        GstWebRTCSessionDescription *offer = nullptr;
        // Inside the change function the promise has already been answered, so the wait returns at
        // once.
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure *reply = gst_promise_get_reply(promise);
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        }
        gst_promise_unref(promise);
        // A missing offer is reported as failed() on the Qt thread; the owner may be gone by the
        // time the queued call runs, hence the check inside it.
        if (!offer) {
            QMetaObject::invokeMethod(
                self->owner.data(),
                [owner = self->owner] {
                    if (owner)
                        Q_EMIT owner->failed(QStringLiteral("webrtcbin created no offer"));
                },
                Qt::QueuedConnection);
            return;
        }
        disableUpnp(self->webrtc);
        g_signal_emit_by_name(self->webrtc, "set-local-description", offer, nullptr);
        // The SDP text is taken before the description is freed, because only the string crosses
        // to the Qt thread.
        const QString text = sdpText(offer->sdp);
        gst_webrtc_session_description_free(offer);
        QMetaObject::invokeMethod(
            self->owner.data(),
            [owner = self->owner, text] {
                if (owner)
                    owner->_offerCreated(text);
            },
            Qt::QueuedConnection);
    }

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        auto *self = static_cast<Gst *>(data);
        QMetaObject::invokeMethod(
            self->owner.data(),
            [owner = self->owner, mline, text = QString::fromUtf8(candidate)] {
                if (owner)
                    Q_EMIT owner->localCandidate(owner->_midOf(int(mline)), int(mline), text);
            },
            Qt::QueuedConnection);
    }

    static gboolean onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *self = static_cast<Gst *>(data);
        // Only errors are handled; every other message type is ignored.
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            // The debug string may be null, which appends an empty pair of brackets.
            const QString text = QString::fromUtf8(error->message) + QStringLiteral(" (") +
                                 QString::fromUtf8(debug ? debug : "") + QStringLiteral(")");
            g_clear_error(&error);
            g_free(debug);
            QMetaObject::invokeMethod(
                self->owner.data(),
                [owner = self->owner, text] {
                    if (owner)
                        Q_EMIT owner->failed(text);
                },
                Qt::QueuedConnection);
        }
        // Returning TRUE keeps the watch installed until stop() removes it.
        return TRUE;
    }
};

SenderPipeline::SenderPipeline(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings))
{}

SenderPipeline::~SenderPipeline()
{
    stop();
}

bool SenderPipeline::start()
{
    // Calling start() again while running changes nothing and reports success.
    if (_gst)
        return true;
    _errorString.clear();
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);

    // With the default 30 fps, key-int-max below is 60, a key frame every two seconds; the x264
    // bitrate is given in kbit/s straight from bitrateKbps.
    const Settings &s = _settings;
    // The encoder settings of the application's sender: x264 tuned for zero latency at the
    // fastest preset, a key frame every two seconds, and RTP packets sent as soon as a picture's
    // first slice is ready.
    // The picture: a scrolling test pattern that is stamped below, or the screen as the
    // application's sender captures it on X11.
    const QString picture =
        s.captureScreen
            ? QStringLiteral("ximagesrc name=vsrc use-damage=false show-pointer=false "
                             "! video/x-raw,framerate=%1/1 ! videoconvert n-threads=2 "
                             "! video/x-raw,format=I420 ")
                  .arg(s.fps)
            : QStringLiteral("videotestsrc name=vsrc is-live=true pattern=%1 horizontal-speed=%2 "
                             "! video/x-raw,format=I420,width=%3,height=%4,framerate=%5/1 ")
                  .arg(s.pattern)
                  .arg(s.scrollSpeed)
                  .arg(s.width)
                  .arg(s.height)
                  .arg(s.fps);
    // The encoder settings of the application's sender: x264 tuned for zero latency at the
    // fastest preset, a key frame every two seconds, and RTP packets sent as soon as a picture's
    // first slice is ready.
    QString description =
        QStringLiteral("webrtcbin name=webrtc bundle-policy=max-bundle latency=0 ") + picture +
        QStringLiteral(
            "! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 "
            "! x264enc tune=zerolatency speed-preset=ultrafast bitrate=%1 key-int-max=%2 "
            "! video/x-h264,profile=constrained-baseline "
            "! rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=96 "
            "! application/x-rtp,media=video,encoding-name=H264,payload=96 ! webrtc. ")
            .arg(s.bitrateKbps)
            .arg(s.fps * 2);
    // The audio branch is a second input to the same webrtcbin; its payload type 111 differs from
    // the video's 96.
    if (s.audio)
        description += QStringLiteral(
            "audiotestsrc is-live=true wave=sine freq=440 volume=0.05 "
            "! audio/x-raw,rate=48000,channels=2 ! audioconvert "
            "! opusenc bitrate=128000 inband-fec=true "
            "! rtpopuspay pt=111 "
            "! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! webrtc. ");

    GError *parseError = nullptr;
    // gst_parse_launch can return a partly built pipeline together with an error; ElementPtr
    // releases it on the early return.
    ElementPtr pipeline(gst_parse_launch(description.toUtf8().constData(), &parseError));
    if (parseError) {
        _errorString = QString::fromUtf8(parseError->message);
        g_clear_error(&parseError);
        return false;
    }

    auto gst = std::make_unique<Gst>();
    gst->owner = this;
    gst->counter = &_counter;
    // The probe maps frames with this I420 layout, which matches the test source's caps built from
    // the same width and height.
    gst_video_info_set_format(&gst->videoInfo, GST_VIDEO_FORMAT_I420, guint(s.width),
                              guint(s.height));
    gst->webrtc = gst_bin_get_by_name(GST_BIN(pipeline.get()), "webrtc");
    // gst_bin_get_by_name returns a new reference; dropping it leaves the pipeline's own
    // reference, so webrtc stays valid for as long as the pipeline exists.
    gst_object_unref(gst->webrtc); // the pipeline keeps it alive

    // No STUN server: both peers are on this machine.
    g_object_set(gst->webrtc, "stun-server", nullptr, nullptr);
    if (!s.iceAddress.isEmpty()) {
        GstWebRTCICE *ice = nullptr;
        g_object_get(gst->webrtc, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        // An address the agent refuses only produces a warning; gathering then goes on as the
        // agent chooses.
        if (ice) {
            g_signal_emit_by_name(ice, "add-local-ip-address", s.iceAddress.toUtf8().constData(),
                                  &added);
            gst_object_unref(ice);
        }
        if (!added)
            qCWarning(lcSender) << "ICE agent refused the address" << s.iceAddress;
    }

    // The handlers receive the Gst block itself; stop() disconnects them by that same pointer.
    g_signal_connect(gst->webrtc, "on-negotiation-needed", G_CALLBACK(&Gst::onNegotiationNeeded),
                     gst.get());
    g_signal_connect(gst->webrtc, "on-ice-candidate", G_CALLBACK(&Gst::onIceCandidate), gst.get());

    // The probe is added only to the test source; a captured screen already carries its stamp.
    if (!s.captureScreen) {
        ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "vsrc"));
        GstPad *pad = gst_element_get_static_pad(source.get(), "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Gst::onRawFrame, gst.get(), nullptr);
        gst_object_unref(pad);
    }

    GstBus *bus = gst_element_get_bus(pipeline.get());
    gst_bus_add_watch(bus, &Gst::onBusMessage, gst.get());
    gst_object_unref(bus);

    // _gst is set before the state change so that stop() can tear everything down if PLAYING
    // fails.
    gst->pipeline = std::move(pipeline);
    _gst = std::move(gst);
    if (gst_element_set_state(_gst->pipeline.get(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
        _errorString = QStringLiteral("the pipeline did not start");
        stop();
        return false;
    }
    return true;
}

void SenderPipeline::stop()
{
    if (!_gst)
        return;
    // Disconnecting first ensures no webrtcbin callback can reach the Gst block while or after it
    // is destroyed.
    g_signal_handlers_disconnect_by_data(_gst->webrtc, _gst.get());
    GstBus *bus = gst_element_get_bus(_gst->pipeline.get());
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    // Going to NULL stops the streaming threads, so the pad probe no longer runs when the block is
    // freed.
    gst_element_set_state(_gst->pipeline.get(), GST_STATE_NULL);
    _gst.reset();
}

void SenderPipeline::_offerCreated(const QString &sdp)
{
    _localSdp = sdp;
    Q_EMIT localDescription(QStringLiteral("offer"), sdp);
}

QString SenderPipeline::_midOf(int sdpMLineIndex) const
{
    int index = -1;
    // Example: if the offer has m=video then m=audio, index 0 returns the video section's mid and
    // index 1 the audio one; an index with no section or no a=mid gives an empty string.
    const auto lines = _localSdp.split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("m=")))
            ++index;
        else if (index == sdpMLineIndex && line.startsWith(QStringLiteral("a=mid:")))
            return line.mid(6);
    }
    return {};
}

void SenderPipeline::setRemoteDescription(const QString &type, const QString &sdp)
{
    if (!_gst)
        return;
    GstSDPMessage *message = nullptr;
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK) {
        Q_EMIT failed(QStringLiteral("unreadable remote SDP"));
        return;
    }
    // Any type other than "offer" is treated as an answer.
    const auto kind =
        type == QStringLiteral("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    // The session description takes ownership of the parsed message, so only the description is
    // freed afterwards.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(kind, message);
    g_signal_emit_by_name(_gst->webrtc, "set-remote-description", description, nullptr);
    gst_webrtc_session_description_free(description);
}

void SenderPipeline::addRemoteCandidate(int sdpMLineIndex, const QString &candidate)
{
    // Empty candidates and negative line indexes are dropped, and so is anything that arrives
    // before start() or after stop().
    if (!_gst || candidate.isEmpty() || sdpMLineIndex < 0)
        return;
    g_signal_emit_by_name(_gst->webrtc, "add-ice-candidate", guint(sdpMLineIndex),
                          candidate.toUtf8().constData());
}
