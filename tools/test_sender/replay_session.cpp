// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "replay_session.h"

#include <QPointer>
#include <cstdio>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

using glimmora::Json;

namespace {

// Runs `f` on the main thread, with the session, if it still exists then.
template <typename F> void onMainThread(ReplaySession *session, F f)
{
    // GStreamer signals and promise callbacks arrive on its own threads. Queuing onto the
    // session's thread and checking the QPointer there means a callback arriving after the session
    // is deleted does nothing.
    QMetaObject::invokeMethod(
        session, [self = QPointer<ReplaySession>(session), f = std::move(f)]() mutable {
            if (self)
                f();
        },
        Qt::QueuedConnection);
}

} // namespace

ReplaySession::ReplaySession(QUrl server, QString pin, Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)),
      _client(QStringLiteral("Replay"), std::move(pin), std::move(server), std::nullopt)
{
    // Pairing builds the pipeline, so no media flows until the receiver has accepted the PIN.
    connect(&_client, &SignalingClient::paired, this, [this] {
        std::printf("test-sender: paired, replaying %s\n", qPrintable(_settings.file));
        std::fflush(stdout);
        _buildPipeline();
    });
    connect(&_client, &SignalingClient::messageReceived, this, &ReplaySession::_onMessage);
    connect(&_client, &SignalingClient::errorReceived, this,
            [this](const QString &reason) { _fail(QStringLiteral("server error: ") + reason); });
    _tick.setTimerType(Qt::PreciseTimer);
    // The timer ticks at half a frame interval, so each frame goes out at most about half a frame
    // late. For example, 30 fps gives 1000 / 30 / 2 = 16 ms. The inner max keeps fps 0 from
    // dividing by zero (giving 500 ms), and the outer one keeps very high rates from giving a 0 ms
    // interval.
    _tick.setInterval(std::max(1, 1000 / std::max(1, _settings.fps) / 2));
    connect(&_tick, &QTimer::timeout, this, &ReplaySession::_pushDueFrames);
}

// The tick stops first so that nothing is pushed into a pipeline being torn down. The pipeline
// reaches NULL before the held frames are released.
ReplaySession::~ReplaySession()
{
    _tick.stop();
    if (_pipeline)
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
    for (GstBuffer *frame : _frames)
        gst_buffer_unref(frame);
}

// Runs synchronously before start: the whole file is parsed into access units and held in _frames,
// each with its own reference.
bool ReplaySession::load()
{
    // The file split into access units, as the payloader wants them.
    const QString description =
        QStringLiteral("filesrc name=file ! h264parse ! capsfilter caps=\"video/x-h264,"
                       "stream-format=byte-stream,alignment=au\" ! appsink name=sink sync=false");
    GError *raw = nullptr;
    GstElement *parsed = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    // gst_parse_launch may return an element together with a recoverable error, so either one
    // counts as failure here.
    if (!parsed || error) {
        std::fprintf(stderr, "test-sender: cannot read recordings: %s\n",
                     error ? error->message : "?");
        return false;
    }
    // ref_sink takes over the floating reference from gst_parse_launch, so the ElementPtr owns the
    // pipeline.
    gstx::ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(parsed)));
    gstx::ElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    g_object_set(file.get(), "location", _settings.file.toUtf8().constData(), nullptr);
    gstx::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    // With sync=false, the appsink hands out samples as fast as the file is read. pull_sample
    // blocks until a sample arrives and returns null at end of stream, which ends the loop.
    while (gstx::SamplePtr sample{gst_app_sink_pull_sample(GST_APP_SINK(sink.get()))}) {
        GstBuffer *buffer = gst_sample_get_buffer(sample.get());
        if (buffer)
            _frames.push_back(gst_buffer_ref(buffer));
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Refusing an empty recording keeps _pushDueFrames from taking a modulo by a size of zero.
    if (_frames.empty()) {
        std::fprintf(stderr, "test-sender: no frames in %s\n", qPrintable(_settings.file));
        return false;
    }
    return true;
}

void ReplaySession::start()
{
    _client.open();
}

// Runs once after pairing. appsrc stamps each pushed buffer itself (do-timestamp), and h264parse
// and the payloader repeat SPS/PPS with every keyframe (config-interval=-1), so decoding can start
// mid-stream.
void ReplaySession::_buildPipeline()
{
    const QString description =
        QStringLiteral(
            "appsrc name=source is-live=true format=time do-timestamp=true "
            "caps=\"video/x-h264,stream-format=byte-stream,alignment=au\" "
            "! h264parse config-interval=-1 "
            "! rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=96 "
            "! capsfilter caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96,"
            "clock-rate=90000\" "
            "! webrtcbin name=webrtc bundle-policy=max-bundle");
    GError *raw = nullptr;
    GstElement *parsed = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    if (!parsed || error)
        return _fail(QStringLiteral("replay pipeline: ") +
                     QString::fromUtf8(error ? error->message : "?"));
    _pipeline = gstx::ElementPtr(GST_ELEMENT(gst_object_ref_sink(parsed)));
    // These locals release the references from gst_bin_get_by_name on return. _webrtc and _source
    // stay valid as raw pointers because _pipeline still holds both elements.
    gstx::ElementPtr webrtc(gst_bin_get_by_name(GST_BIN(_pipeline.get()), "webrtc"));
    gstx::ElementPtr source(gst_bin_get_by_name(GST_BIN(_pipeline.get()), "source"));
    _webrtc = webrtc.get();
    _source = source.get();

    GstWebRTCICE *rawIce = nullptr;
    g_object_get(_webrtc, "ice-agent", &rawIce, nullptr);
    gstx::ObjectPtr<GstWebRTCICE> ice(rawIce);
    // The --ice-address is added to the ICE agent's local addresses; the result in `added` is not
    // checked.
    if (ice && !_settings.iceAddress.isEmpty()) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address",
                              _settings.iceAddress.toUtf8().constData(), &added);
    }
    // The leading + turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // `this` is the user data, and the actual work is queued to the main thread.
    g_signal_connect(_webrtc, "on-negotiation-needed",
                     G_CALLBACK(+[](GstElement *, gpointer data) {
                         auto *self = static_cast<ReplaySession *>(data);
                         onMainThread(self, [self] { self->_createOffer(); });
                     }),
                     this);
    g_signal_connect(_webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement *, guint mline, gchar *candidate, gpointer data) {
                         auto *self = static_cast<ReplaySession *>(data);
                         const QString text = QString::fromUtf8(candidate);
                         // The candidate string belongs to webrtcbin only during the callback, so
                         // it is copied into a QString before queuing.
                         onMainThread(self, [self, mline, text] { self->_onIceCandidate(mline, text); });
                     }),
                     this);
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return _fail(QStringLiteral("the replay pipeline did not start"));
    // webrtcbin makes its offer only once caps reached its sink pad: frames flow from the start
    // (those before the connection is up are dropped; a keyframe comes every second).
    _clock.start();
    // The clock and the sent count restart together, so the first tick pushes frame 0 at once,
    // since `due` is at least 1.
    _sent = 0;
    _tick.start();
}

void ReplaySession::_createOffer()
{
    // A queued negotiation that arrives after a failure, or before any pipeline exists, is
    // ignored.
    if (!_webrtc || _done)
        return;
    // The change function runs on a GStreamer thread and only queues the work. The promise is
    // released in _onOfferCreated.
    GstPromise *promise = gst_promise_new_with_change_func(
        +[](GstPromise *promise, gpointer data) {
            auto *self = static_cast<ReplaySession *>(data);
            onMainThread(self, [self, promise] { self->_onOfferCreated(promise); });
        },
        this, nullptr);
    g_signal_emit_by_name(_webrtc, "create-offer", nullptr, promise);
}

void ReplaySession::_onOfferCreated(GstPromise *promise)
{
    GstWebRTCSessionDescription *offer = nullptr;
    // An interrupted promise, or one whose reply holds no offer, leaves offer null and ends the
    // session.
    if (const GstStructure *reply = gst_promise_get_reply(promise))
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer)
        return _fail(QStringLiteral("webrtcbin made no offer"));
    g_signal_emit_by_name(_webrtc, "set-local-description", offer, nullptr);
    // The SDP text is produced before the description is freed, because it must outlive the offer.
    gstx::StringPtr text(gst_sdp_message_as_text(offer->sdp));
    gst_webrtc_session_description_free(offer);
    _client.send(SignalMessage(QStringLiteral("offer"),
                               {.payload = Json{{"sdp", text.get()}, {"type", "offer"}}}));
}

void ReplaySession::_onIceCandidate(guint mline, const QString &candidate)
{
    // An empty candidate is not sent.
    if (candidate.isEmpty())
        return;
    _client.send(SignalMessage(
        QStringLiteral("ice"),
        {.payload = Json{{"candidate", candidate.toStdString()}, {"sdpMLineIndex", mline}}}));
}

void ReplaySession::_onMessage(const SignalMessage &message)
{
    // Messages that arrive before the pipeline exists, or that lack an object payload, are
    // dropped. Types other than answer and ice are ignored.
    if (!_webrtc || !message.payload() || !message.payload()->is_object())
        return;
    const Json &payload = *message.payload();
    if (message.type() == QLatin1String("answer")) {
        const std::string sdp = payload.value("sdp", std::string());
        GstSDPMessage *parsed = nullptr;
        gst_sdp_message_new_from_text(sdp.c_str(), &parsed);
        if (!parsed)
            return _fail(QStringLiteral("an answer that does not parse"));
        // The description takes ownership of the parsed SDP, so freeing the description also frees
        // it.
        GstWebRTCSessionDescription *answer =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, parsed);
        g_signal_emit_by_name(_webrtc, "set-remote-description", answer, nullptr);
        gst_webrtc_session_description_free(answer);
    } else if (message.type() == QLatin1String("ice")) {
        const auto candidate = payload.value("candidate", std::string());
        // A missing index defaults to 0. With max-bundle and the single video stream, that is the
        // only m-line.
        const auto mline = payload.value("sdpMLineIndex", 0u);
        if (!candidate.empty())
            g_signal_emit_by_name(_webrtc, "add-ice-candidate", mline, candidate.c_str());
    }
}

void ReplaySession::_pushDueFrames()
{
    // The frames that are due by the wall clock since the answer: no drift, and a late tick
    // catches up at once.
    const auto due = quint64(double(_clock.nsecsElapsed()) * _settings.fps / 1e9) + 1;
    while (_sent < due) {
        // The recording loops by index modulo its length. Each push takes a copy, which
        // push_buffer then owns, so the stored frame can be reused. The copy's file timestamps are
        // cleared, leaving its timing to appsrc.
        GstBuffer *frame = gst_buffer_copy(_frames[_sent % _frames.size()]);
        GST_BUFFER_PTS(frame) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
        ++_sent;
        if (gst_app_src_push_buffer(GST_APP_SRC(_source), frame) != GST_FLOW_OK)
            return _fail(QStringLiteral("the replay pipeline stopped"));
    }
}

// Only the first failure counts. It stops pushing, closes signaling and reports; the pipeline
// itself stays until the destructor.
void ReplaySession::_fail(const QString &reason)
{
    if (_done)
        return;
    _done = true;
    _tick.stop();
    _client.close();
    Q_EMIT finished(false, reason);
}
