// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "test_sender.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/peer/gst_promise_reply.h"

#include <QPointer>

using namespace gstx;

TestSender::TestSender(Options options, QObject *parent)
    : QObject(parent), _context(std::make_unique<QObject>())
{
    QString description = QStringLiteral("webrtcbin name=send bundle-policy=max-bundle ");
    if (options.video && options.videoCodec == QLatin1String("VP8")) {
        description +=
            QStringLiteral("videotestsrc is-live=true pattern=smpte75 ! "
                           "video/x-raw,width=%1,height=%2,framerate=%3/1 ! videoconvert ! "
                           "video/x-raw,format=I420,colorimetry=bt601 ! vp8enc deadline=1 "
                           "keyframe-max-dist=%3 ! rtpvp8pay ! "
                           "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! send. ")
                .arg(options.width)
                .arg(options.height)
                .arg(options.fps);
    } else if (options.video) {
        description +=
            QStringLiteral("videotestsrc is-live=true pattern=smpte75 ! "
                           "video/x-raw,width=%1,height=%2,framerate=%3/1 ! videoconvert ! "
                           "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%3 "
                           "bitrate=3000 ! video/x-h264,profile=constrained-baseline ! "
                           "rtph264pay config-interval=-1 aggregate-mode=zero-latency ! "
                           "application/x-rtp,media=video,encoding-name=H264,payload=96 ! send. ")
                .arg(options.width)
                .arg(options.height)
                .arg(options.fps);
    }
    if (options.audio) {
        description +=
            QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=%1 ! "
                           "audio/x-raw,rate=48000,channels=2 ! audioconvert ! opusenc ! "
                           "rtpopuspay ! application/x-rtp,media=audio,encoding-name=OPUS,"
                           "payload=97 ! send. ")
                .arg(options.toneVolume);
    }
    GError *raw = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &raw);
    ErrorPtr error(raw);
    if (!pipeline || error)
        throw rtc::WebRtcError(error ? error->message : "cannot build the test sender");
    _pipeline = ElementPtr(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    _webrtc = ElementPtr(gst_bin_get_by_name(GST_BIN(pipeline), "send"));

    GstWebRTCICE *rawIce = nullptr;
    g_object_get(_webrtc.get(), "ice-agent", &rawIce, nullptr);
    ObjectPtr<GstWebRTCICE> ice(rawIce);
    GObject *rawAgent = nullptr;
    g_object_get(ice.get(), "agent", &rawAgent, nullptr);
    GObjectPtr<GObject> agent(rawAgent);
    g_object_set(agent.get(), "upnp", FALSE, nullptr);
    if (!options.localAddress.isEmpty()) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address",
                              options.localAddress.toUtf8().constData(), &added);
    }
    BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(_pipeline.get())));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus *, GstMessage *message, gpointer) {
            gst_message_unref(message); // a dropping handler owns the message
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    _handler =
        g_signal_connect(_webrtc.get(), "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING);
}

TestSender::~TestSender()
{
    stop();
}

void TestSender::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *self = static_cast<TestSender *>(data);
    QMetaObject::invokeMethod(
        self->_context.get(),
        [self, mline, text = QString::fromUtf8(candidate)] {
            if (self->onCandidate)
                self->onCandidate(int(mline), text);
        },
        Qt::QueuedConnection);
}

QCoro::Task<QString> TestSender::createOffer()
{
    GstElement *webrtc = _webrtc.get();
    auto reply = co_await awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    });
    GstWebRTCSessionDescription *raw = nullptr;
    gst_structure_get(reply.get(), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    SessionDescriptionPtr offer(raw);
    co_await awaitPromise([webrtc, &offer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", offer.get(), promise);
    });
    StringPtr text(gst_sdp_message_as_text(offer->sdp));
    co_return QString::fromUtf8(text.get());
}

QCoro::Task<> TestSender::setAnswer(QString sdp)
{
    GstSDPMessage *raw = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &raw);
    SessionDescriptionPtr answer(
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, raw));
    GstElement *webrtc = _webrtc.get();
    co_await awaitPromise([webrtc, &answer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", answer.get(), promise);
    });
}

void TestSender::addCandidate(int mline, const QString &candidate)
{
    if (_webrtc && !candidate.isEmpty())
        g_signal_emit_by_name(_webrtc.get(), "add-ice-candidate", guint(mline),
                              candidate.toUtf8().constData());
}

void TestSender::stop()
{
    if (_webrtc && _handler)
        g_signal_handler_disconnect(_webrtc.get(), _handler);
    _handler = 0;
    if (_pipeline)
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
    _webrtc.reset();
    _pipeline.reset();
    _context.reset();
}
