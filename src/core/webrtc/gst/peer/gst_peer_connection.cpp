// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_peer_connection.h"

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/base/teardown.h"
#include "core/webrtc/gst/encode/h264_encoder.h"
#include "core/webrtc/gst/peer/gst_local_track.h"
#include "core/webrtc/gst/peer/gst_peer_connection_p.h"
#include "core/webrtc/gst/peer/gst_promise_reply.h"
#include "core/webrtc/gst/peer/gst_remote_track.h"
#include "core/webrtc/gst/peer/gst_rtp_transceiver.h"
#include "core/webrtc/gst/sdp/answer_codecs.h"
#include "core/webrtc/gst/sdp/bundle_credentials.h"
#include "core/webrtc/gst/sdp/sdp_media_lines.h"
#include "core/webrtc/gst/stats/gst_stats.h"
#include "core/webrtc/gst/stats/receiver_reports.h"
#include "core/webrtc/webrtc_log.h"

#include <QAtomicInteger>
#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>

namespace gstx {

using namespace rtc;

namespace {

QAtomicInteger<int> pipelineCounter;

// How long the jitter buffer waits for a missing packet with "zeroPlayoutDelay" (see build()).
// It costs nothing while packets arrive in order (they pass at once); it is what a lost packet
// has to be asked for and sent again in. The request goes out in RTCP, and GStreamer sends
// feedback early only once per RTCP interval (about 160 ms here) and only when the request's
// deadline reaches past it; otherwise it waits for the next regular report. At 40 ms more than
// half of the requests waited and came too late (counted in the session's log at 3 % loss), the
// packet stayed lost and the picture broke until a keyframe. Measured with Chromium sending
// through 3 % loss on a busy machine: 23, 88 and 98 % of its frames decoded at 40 ms, 99-100 % at
// 100 ms, with the same p95 latency.
constexpr guint playoutLatencyMs = 100;

// A lost packet is asked for again this soon, and again this often while the jitter buffer can
// still use it. Left automatic, the first retry waits 40 ms for a round trip it has not measured
// yet, much of the playout latency: one lost request or retransmission (on a lossy link, each
// as likely as the packet itself) then cost the frame and a keyframe. A room's link answers in a
// few milliseconds. A packet is asked for at most twice: on a full link every request adds a
// retransmission that the link loses too, and more requests would only feed that.
constexpr gint retransmissionDelayMs = 5;
constexpr gint retransmissionRetryMs = 10;
constexpr gint retransmissionMaxRetries = 2;

// A jitter buffer holds its first packet for its whole latency before it passes anything on, in
// case an earlier one is still under way: that is the same 100 ms again on every share's first
// picture. A few packets in sequence show that the stream has started.
constexpr guint fastStartPackets = 2;

void tuneJitterBuffer(GstElement *, GstElement *jitterBuffer, guint, guint, gpointer)
{
    GObjectClass *type = G_OBJECT_GET_CLASS(jitterBuffer);
    if (g_object_class_find_property(type, "rtx-retry-timeout")) {
        g_object_set(jitterBuffer, "rtx-delay", retransmissionDelayMs, "rtx-min-retry-timeout",
                     retransmissionRetryMs, "rtx-max-retries", retransmissionMaxRetries, nullptr);
    }
    if (g_object_class_find_property(type, "faststart-min-packets"))
        g_object_set(jitterBuffer, "faststart-min-packets", fastStartPackets, nullptr);
}

// "stun:host:port" (the W3C form) to webrtcbin's "stun://host:port".
QString webrtcbinStunUri(const QString &url)
{
    if (url.startsWith(QLatin1String("stun:")) && !url.startsWith(QLatin1String("stun://")))
        return QStringLiteral("stun://") + url.mid(5);
    return url;
}

GstWebRTCSDPType sdpType(const QString &type)
{
    if (type == QLatin1String("offer"))
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == QLatin1String("answer"))
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == QLatin1String("pranswer"))
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == QLatin1String("rollback"))
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    throw WebRtcError("unknown session description type \"" + type.toStdString() + "\"");
}

QString connectionStateName(int state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("closed");
    }
}

QString iceConnectionStateName(int state)
{
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return QStringLiteral("checking");
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return QStringLiteral("completed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    default:
        return QStringLiteral("closed");
    }
}

// How often the link watch is asked whether the path went quiet.
constexpr int linkCheckIntervalMs = 250;

} // namespace

std::shared_ptr<GstPeerConnection> GstPeerConnection::create(const EngineOptions &options,
                                                             const RTCConfiguration &configuration)
{
    std::shared_ptr<GstPeerConnection> pc(new GstPeerConnection);
    pc->build(options, configuration);
    return pc;
}

void GstPeerConnection::build(const EngineOptions &options, const RTCConfiguration &configuration)
{
    const QByteArray name =
        "glimmora-pc-" + QByteArray::number(pipelineCounter.fetchAndAddRelaxed(1));
    _pipeline = ElementPtr(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(name.constData()))));
    _webrtc = makeElement("webrtcbin");
    if (!_pipeline || !_webrtc)
        throw WebRtcError("webrtcbin is not installed");

    g_object_set(_webrtc.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    for (const auto &server : configuration.iceServers) {
        for (const auto &url : server.urls) {
            if (url.startsWith(QLatin1String("stun:"))) {
                g_object_set(_webrtc.get(), "stun-server",
                             webrtcbinStunUri(url).toUtf8().constData(), nullptr);
            }
        }
    }
    if (options.zeroPlayoutDelay) {
        // The jitter buffer passes packets on as soon as they are in order and only waits this
        // long for a missing one; the sinks do not wait at all. A few tens of milliseconds let a
        // keyframe's burst of packets arrive out of order without being declared lost.
        g_object_set(_webrtc.get(), "latency", guint(playoutLatencyMs), nullptr);
    }
    g_object_get(_webrtc.get(), "latency", &_latencyMs, nullptr);
    if (ElementPtr rtpbin{gst_bin_get_by_name(GST_BIN(_webrtc.get()), "rtpbin")})
        g_signal_connect(rtpbin.get(), "new-jitterbuffer", G_CALLBACK(tuneJitterBuffer), nullptr);

    GstWebRTCICE *rawIce = nullptr;
    g_object_get(_webrtc.get(), "ice-agent", &rawIce, nullptr);
    ObjectPtr<GstWebRTCICE> ice(rawIce);
    if (ice) {
        // UDP only. With TCP candidates as well, ICE nominates whichever pair answers first: on a
        // link that loses datagrams (Wi-Fi) a lost UDP check now and then lets a TCP pair win,
        // and the whole share then runs over TCP, where a lost packet stalls every later one
        // until TCP has sent it again (no NACK, no retransmission the receiver could skip, and
        // the rate control never hears of the loss). Measured over 5 % UDP loss in a test
        // namespace: 3 runs in 15 went over TCP, the sender retransmitting 10-16 packets in
        // them against 76-122 in the others. A receiver on the sender's LAN is reachable by
        // UDP.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "ice-tcp"))
            g_object_set(ice.get(), "ice-tcp", FALSE, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
            GObject *rawAgent = nullptr;
            g_object_get(ice.get(), "agent", &rawAgent, nullptr);
            GObjectPtr<GObject> agent(rawAgent);
            // UPnP would announce us to every router on the LAN; a direct LAN connection has no
            // use for port mappings.
            if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent.get()), "upnp"))
                g_object_set(agent.get(), "upnp", FALSE, nullptr);
            // ICE sends one check per tick of this timer (20 ms by default), and with regular
            // nomination a link stands only after about three of them (the first check, the
            // next pair, the nominating one). A LAN has a handful of pairs: 5 ms, the shortest
            // pace ICE allows, takes the link from the answer to connected in ~35 ms, not ~95.
            if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent.get()),
                                                      "stun-pacing-timer"))
                g_object_set(agent.get(), "stun-pacing-timer", guint(5), nullptr);
        }
        for (const QString &address : options.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice.get(), "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
            if (!added)
                qCWarning(lcWebRtc) << "ICE agent refused local address" << address;
        }
    }

    _context = std::make_unique<QObject>();
    _bridge = std::make_unique<Bridge>();
    _bridge->context = _context.get();
    _bridge->pipeline = GST_BIN(_pipeline.get());
    _bridge->owner = weak_from_this();
    _bridge->chainOptions.zeroPlayoutDelay = options.zeroPlayoutDelay;
    if (!options.audioSink.isEmpty())
        _bridge->chainOptions.audioSink = options.audioSink;

    // Before webrtcbin joins the pipeline: its transports and RTP sessions are made inside it.
    _link = std::make_unique<LinkWatch>(_pipeline.get());
    _linkTimer = new QTimer(_context.get());
    _linkTimer->setInterval(linkCheckIntervalMs);
    QObject::connect(_linkTimer, &QTimer::timeout, _context.get(), [this] { reportState(); });
    _linkTimer->start();

    gst_bin_add(GST_BIN(_pipeline.get()), _webrtc.get()); // the bin takes its own reference
    BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(_pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), &Bridge::onBusMessage, _bridge.get(), nullptr);
    _handlers.push_back(g_signal_connect(_webrtc.get(), "on-ice-candidate",
                                         G_CALLBACK(&Bridge::onIceCandidate), _bridge.get()));
    _handlers.push_back(g_signal_connect(_webrtc.get(), "pad-added",
                                         G_CALLBACK(&Bridge::onPadAdded), _bridge.get()));
    _handlers.push_back(g_signal_connect(_webrtc.get(), "notify::connection-state",
                                         G_CALLBACK(&Bridge::onConnectionState), _bridge.get()));
    _handlers.push_back(g_signal_connect(_webrtc.get(), "notify::ice-connection-state",
                                         G_CALLBACK(&Bridge::onIceConnectionState), _bridge.get()));

    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        shutDownPipeline();
        throw WebRtcError("the connection's media pipeline did not start");
    }
}

GstPeerConnection::~GstPeerConnection()
{
    shutDownPipeline();
    releaseMedia();
}

void GstPeerConnection::checkOpen() const
{
    if (_closed || !_webrtc)
        throw WebRtcError("the peer connection is closed");
}

QCoro::Task<RTCSessionDescription> GstPeerConnection::create(const char *signal, const char *field)
{
    checkOpen();
    GstElement *webrtc = _webrtc.get();
    auto self = shared_from_this(); // the pipeline must outlive the wait
    auto reply = co_await awaitPromise([webrtc, signal](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    });
    GstWebRTCSessionDescription *raw = nullptr;
    if (reply)
        gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
    SessionDescriptionPtr description(raw);
    if (!description)
        throw WebRtcError(std::string("webrtcbin gave no ") + field);
    StringPtr text(gst_sdp_message_as_text(description->sdp));
    co_return RTCSessionDescription{QString::fromUtf8(text.get()), QString::fromLatin1(field)};
}

QCoro::Task<RTCSessionDescription> GstPeerConnection::createOffer(Constraints)
{
    co_return co_await create("create-offer", "offer");
}

QCoro::Task<RTCSessionDescription> GstPeerConnection::createAnswer(Constraints)
{
    checkOpen();
    if (_remote && _remote->type == QLatin1String("offer"))
        preferDecodableCodecs(_webrtc.get(), _remote->sdp);
    co_return co_await create("create-answer", "answer");
}

QCoro::Task<> GstPeerConnection::setDescription(const char *signal,
                                                RTCSessionDescription description)
{
    checkOpen();
    const GstWebRTCSDPType type = sdpType(description.type);
    SdpMessagePtr sdp = parseSdp(description.sdp);
    if (!sdp)
        throw WebRtcError("the session description cannot be parsed");
    if (gst_sdp_message_medias_len(sdp.get()) == 0 && type != GST_WEBRTC_SDP_TYPE_ROLLBACK)
        throw WebRtcError("the session description has no media");
    if (g_str_equal(signal, "set-remote-description") && unifyBundleCredentials(sdp.get())) {
        qCDebug(lcWebRtc) << "The remote description bundles media lines with ICE credentials of "
                             "their own; they now use those of the bundle's first line";
    }
    SessionDescriptionPtr gstDescription(gst_webrtc_session_description_new(type, sdp.release()));
    GstElement *webrtc = _webrtc.get();
    auto self = shared_from_this();
    co_await awaitPromise([&](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, signal, gstDescription.get(), promise);
    });
}

QCoro::Task<> GstPeerConnection::setLocalDescription(RTCSessionDescription description)
{
    co_await setDescription("set-local-description", description);
    qCDebug(lcWebRtc).noquote() << "Local" << description.type << "description:\n"
                                << description.sdp;
    _local = description;
}

QCoro::Task<> GstPeerConnection::setRemoteDescription(RTCSessionDescription description)
{
    co_await setDescription("set-remote-description", description);
    qCDebug(lcWebRtc).noquote() << "Remote" << description.type << "description:\n"
                                << description.sdp;
    _remote = description;
    startSending();
}

void GstPeerConnection::startSending()
{
    _sendingStarted = true;
    for (const auto &t : _sending)
        t->gstSender()->chain().startSource();
}

QCoro::Task<> GstPeerConnection::addCandidate(RTCIceCandidate candidate)
{
    checkOpen();
    const QString line = candidate.candidate.value_or(QString());
    if (line.trimmed().isEmpty())
        co_return; // end of candidates: nothing to do for a full ICE agent
    // The line goes into an SDP attribute as it is: one line, of the one kind webrtcbin reads.
    static const QRegularExpression candidateLine(
        QStringLiteral("^(a=)?candidate:[^\\r\\n\\x{0}]+$"));
    if (!candidateLine.match(line).hasMatch())
        throw WebRtcError("the remote candidate is not a candidate line");
    // A sender's candidates may come before its answer: webrtcbin keeps them until the remote
    // description is set. The media lines are in the same order in the offer and its answer, so
    // our own offer names them as well as the answer will.
    const auto &described = _remote ? _remote : _local;
    if (!described)
        throw WebRtcError("a remote candidate arrived before any description");
    const auto media = sdpMediaLines(described->sdp);
    int mline = -1;
    if (candidate.sdpMLineIndex) {
        mline = *candidate.sdpMLineIndex;
    } else if (candidate.sdpMid) {
        for (size_t i = 0; i < media.size(); ++i) {
            if (media[i].mid == *candidate.sdpMid)
                mline = int(i);
        }
    }
    if (mline < 0 || mline >= int(media.size()))
        throw WebRtcError("the candidate names no media line of the remote description");
    g_signal_emit_by_name(_webrtc.get(), "add-ice-candidate", guint(mline),
                          line.toUtf8().constData());
    co_return;
}

QCoro::Task<std::shared_ptr<RTCRtpSender>>
GstPeerConnection::addTrack(MediaStreamTrackPtr track, std::vector<MediaStreamPtr> streams)
{
    checkOpen();
    auto local = std::dynamic_pointer_cast<GstLocalTrack>(track);
    if (!local)
        throw WebRtcError("only a track captured by this engine can be sent");
    for (const auto &t : _sending) {
        if (t->sender()->track() == track)
            throw WebRtcError("the track is already sent on this connection");
    }
    if (local->kind() == QLatin1String("video")) {
        // The encoder is chosen on a worker; waiting here keeps a slow probe off the window.
        auto self = shared_from_this();
        co_await H264Encoder::probe();
        checkOpen();
    }
    ElementPtr source = local->takeSource();
    if (!source)
        throw WebRtcError("the track has ended or is sent on another connection");
    // One stream per line, as a browser announces it (a=msid).
    const QString streamId = streams.empty() ? QStringLiteral("-") : streams.front()->id();
    auto chain = SendChain::build(GST_BIN(_pipeline.get()), _webrtc.get(), std::move(source),
                                  local->kind(), streamId);
    qCDebug(lcWebRtc) << "Sending a" << local->kind() << "track"
                      << (chain->encoderName().isEmpty()
                              ? QString()
                              : QStringLiteral("with ") + chain->encoderName());
    auto sender = std::make_shared<GstRtpSender>(track, std::move(chain));
    _sending.push_back(std::make_shared<GstRtpTransceiver>(sender));
    if (_sendingStarted)
        sender->chain().startSource();
    startFeedingSenders();
    co_return sender;
}

QCoro::Task<std::vector<std::shared_ptr<RTCRtpSender>>> GstPeerConnection::getSenders()
{
    std::vector<std::shared_ptr<RTCRtpSender>> senders;
    for (const auto &t : _sending)
        senders.push_back(t->sender());
    co_return senders;
}

QCoro::Task<std::vector<std::shared_ptr<RTCRtpTransceiver>>> GstPeerConnection::getTransceivers()
{
    co_return std::vector<std::shared_ptr<RTCRtpTransceiver>>(_sending.begin(), _sending.end());
}

void GstPeerConnection::localCandidate(int mline, const QString &candidate)
{
    if (_closed || !onIceCandidate)
        return;
    RTCIceCandidate out;
    out.candidate = candidate;
    out.sdpMLineIndex = mline;
    if (_local) {
        const auto media = sdpMediaLines(_local->sdp);
        if (mline >= 0 && mline < int(media.size()) && !media[mline].mid.isEmpty())
            out.sdpMid = media[mline].mid;
    }
    onIceCandidate(out);
}

void GstPeerConnection::remotePad(ReceiveChain chain, const QString &mid)
{
    if (_closed || chain.kind.isEmpty())
        return;
    if (!chain.error.isEmpty()) {
        // The track is still reported: its tile shows it and keeps its volume setting, it only
        // stays silent (or blank).
        qCWarning(lcWebRtc).noquote() << QStringLiteral("The received %1 (%2) cannot be played: %3")
                                             .arg(chain.kind, chain.encoding, chain.error);
    }
    SdpMediaLine line;
    if (_remote) {
        for (const auto &m : sdpMediaLines(_remote->sdp)) {
            if (m.mid == mid)
                line = m;
        }
    }
    const QString id = !line.trackId.isEmpty()
                           ? line.trackId
                           : chain.kind + QLatin1Char('-') + QString::number(++_trackCounter) +
                                 QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    std::shared_ptr<GstRemoteTrack> track =
        chain.kind == QLatin1String("audio")
            ? GstRemoteTrack::audio(id, chain.encoding, std::move(chain.volume))
            : GstRemoteTrack::video(id, chain.encoding, std::move(chain.relay));
    _tracks.push_back(track);
    if (chain.meter)
        _received.push_back({chain.kind, std::move(chain.decoder), std::move(chain.meter)});

    RTCTrackEvent event;
    event.track = track;
    MediaStreamPtr newStream;
    if (!line.streamId.isEmpty()) {
        auto &stream = _remoteStreams[line.streamId];
        if (!stream) {
            stream = std::make_shared<MediaStream>(line.streamId);
            newStream = stream;
        }
        event.streams.push_back(stream);
    }
    // Like a browser: the track joins its stream before anyone hears of it.
    for (const auto &stream : event.streams)
        stream->addTrack(track);
    auto self = shared_from_this(); // a handler may drop the last outside reference
    if (onTrack)
        onTrack(event);
    if (newStream && onAddStream && !_closed)
        onAddStream(newStream);
}

namespace {

// The first element made by `factory` inside `bin`, at any depth (webrtcbin makes its
// retransmission elements itself).
ElementPtr findByFactory(GstBin *bin, const char *factory)
{
    GstIterator *it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    ElementPtr found;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *f = gst_element_get_factory(element);
        if (f && g_str_equal(GST_OBJECT_NAME(f), factory))
            found = ElementPtr(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

guint64 uintProperty(GstElement *element, const char *name)
{
    if (!element || !g_object_class_find_property(G_OBJECT_GET_CLASS(element), name))
        return 0;
    guint value = 0;
    g_object_get(element, name, &value, nullptr);
    return value;
}

// The kind of an RTP stream entry. With every line bundled on one transport, webrtcbin 1.22 gives
// every stream of the session the same "kind" and codec (those of one line); the RTP source's
// clock rate tells them apart (90 kHz video, 48 kHz Opus, none for a retransmission stream).
QString kindOf(const RTCStatsReport &report, const RTCStats &stream)
{
    const auto source = stream.members.find("gstRtpsourceStats");
    if (source != stream.members.end() && source->is_object()) {
        const auto rate = source->find("clockRate");
        if (rate != source->end() && rate->is_number()) {
            const int clockRate = rate->get<int>();
            if (clockRate == 90000)
                return QStringLiteral("video");
            if (clockRate == 48000)
                return QStringLiteral("audio");
            return {};
        }
    }
    QString kind = stream.text("kind");
    if (!kind.isEmpty())
        return kind;
    if (const RTCStats *codec = findStats(report, stream.text("codecId"))) {
        const QString mime = codec->text("mimeType");
        if (!mime.isEmpty())
            return mime.section(QLatin1Char('/'), 0, 0).toLower();
        const int pt = int(codec->number("payloadType", -1));
        if (pt == SendChain::videoPayloadType)
            return QStringLiteral("video");
        if (pt == SendChain::audioPayloadType)
            return QStringLiteral("audio");
    }
    return {};
}

} // namespace

QCoro::Task<RTCStatsReport> GstPeerConnection::webrtcbinStats()
{
    checkOpen();
    GstElement *webrtc = _webrtc.get();
    auto self = shared_from_this(); // the pipeline must outlive the wait
    auto reply = co_await awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    });
    co_return statsReportFromStructure(reply.get());
}

QCoro::Task<RTCStatsReport> GstPeerConnection::getStats()
{
    if (_closed || !_webrtc)
        co_return RTCStatsReport{};
    auto self = shared_from_this();
    RTCStatsReport report = co_await webrtcbinStats();
    if (!_closed)
        describe(report);
    co_return report;
}

void GstPeerConnection::describe(RTCStatsReport &report) const
{
    GstBin *bin = GST_BIN(_webrtc.get());
    const ElementPtr rtxSend = findByFactory(bin, "rtprtxsend");
    const ElementPtr rtxReceive = findByFactory(bin, "rtprtxreceive");
    for (RTCStats &entry : report) {
        if (entry.type != QLatin1String("outbound-rtp") && entry.type != QLatin1String("inbound-rtp"))
            continue;
        const QString kind = kindOf(report, entry);
        // Set right for readers of the report (see kindOf); a retransmission stream has none.
        if (kind.isEmpty())
            entry.members.erase("kind");
        else
            entry.members["kind"] = kind.toStdString();
        if (entry.type == QLatin1String("outbound-rtp")) {
            for (const auto &t : _sending) {
                SendChain &chain = t->gstSender()->chain();
                if (chain.kind() == kind)
                    chain.describe(entry);
            }
            if (kind == QLatin1String("video") && rtxSend)
                entry.members["retransmittedPacketsSent"] = uintProperty(rtxSend.get(), "num-rtx-packets");
        } else if (entry.type == QLatin1String("inbound-rtp") && kind == QLatin1String("video")) {
            entry.members["jitterBufferLatency"] = _latencyMs / 1000.0;
            if (rtxReceive)
                entry.members["retransmittedPacketsReceived"] =
                    uintProperty(rtxReceive.get(), "num-rtx-packets");
            for (const auto &r : _received) {
                if (r.kind != kind || !r.decoder)
                    continue;
                GstElementFactory *factory = gst_element_get_factory(r.decoder.get());
                if (factory)
                    entry.members["decoderImplementation"] = GST_OBJECT_NAME(factory);
                entry.members["framesDecoded"] = r.meter->frames.load();
                entry.members["totalDecodeTime"] = r.meter->busyUs.load() / 1e6;
                PadPtr pad(gst_element_get_static_pad(r.decoder.get(), "src"));
                CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
                const GstStructure *s =
                    caps && gst_caps_get_size(caps.get()) ? gst_caps_get_structure(caps.get(), 0)
                                                          : nullptr;
                int width = 0, height = 0;
                if (s && gst_structure_get_int(s, "width", &width) &&
                    gst_structure_get_int(s, "height", &height)) {
                    entry.members["frameWidth"] = width;
                    entry.members["frameHeight"] = height;
                }
            }
        }
    }
}

void GstPeerConnection::startFeedingSenders()
{
    if (_feedTimer)
        return;
    _feedTimer = std::make_unique<QTimer>();
    _feedTimer->setInterval(500);
    QObject::connect(_feedTimer.get(), &QTimer::timeout, _feedTimer.get(),
                     [weak = weak_from_this()] {
                         if (auto self = weak.lock(); self && !self->_feeding)
                             QCoro::connect(self->feedSenders(), self->_feedTimer.get(), [] {});
                     });
    _feedTimer->start();
}

QCoro::Task<> GstPeerConnection::feedSenders()
{
    if (_closed || !_webrtc)
        co_return;
    auto self = shared_from_this();
    _feeding = true;
    RTCStatsReport report;
    try {
        report = co_await webrtcbinStats();
    } catch (const std::exception &) {
        _feeding = false;
        co_return; // going away
    }
    _feeding = false;
    if (_closed)
        co_return;
    // Of the receiver's reports, only the blocks about our own sending streams are kept.
    QList<quint32> ownStreams;
    for (const auto &t : _sending) {
        if (const auto ssrc = t->gstSender()->chain().ssrc())
            ownStreams.append(*ssrc);
    }
    _receiverReports->setOwnStreams(ownStreams);
    if (!_receiverReportsWatched) {
        // The pad appears with the transport, once the descriptions are set.
        ElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(_webrtc.get()), "rtpbin"));
        PadPtr rtcp(rtpbin ? gst_element_get_static_pad(rtpbin.get(), "recv_rtcp_sink_0") : nullptr);
        if (rtcp) {
            ReceiverReports::watch(rtcp.get(), _receiverReports);
            _receiverReportsWatched = true;
        }
    }
    const ElementPtr rtxSend = findByFactory(GST_BIN(_webrtc.get()), "rtprtxsend");
    for (const auto &t : _sending) {
        SendChain &chain = t->gstSender()->chain();
        // webrtcbin may list one RTP source more than once (every line of a bundled session sees
        // all of them), and a retransmission stream of the same kind has its own source: the
        // bytes of each source are counted once (what went on the link, retransmissions
        // included).
        SendChain::StatsLook look;
        std::vector<double> seen;
        for (const RTCStats &entry : report) {
            if (entry.type != QLatin1String("outbound-rtp") || kindOf(report, entry) != chain.kind())
                continue;
            const double ssrc = entry.number("ssrc", -1);
            if (std::find(seen.begin(), seen.end(), ssrc) != seen.end())
                continue;
            seen.push_back(ssrc);
            const double bytes = entry.number("bytesSent", -1);
            if (bytes >= 0)
                look.bytesSent = std::max(look.bytesSent, 0.0) + bytes;
            look.timestamp = std::max(look.timestamp, entry.timestamp);
        }
        if (seen.empty())
            continue;
        if (const auto ssrc = chain.ssrc()) {
            look.report = _receiverReports->latest(*ssrc);
            for (const RTCStats &entry : report) {
                if (entry.type == QLatin1String("outbound-rtp") &&
                    entry.number("ssrc", -1) == double(*ssrc))
                    look.packetsSent = entry.number("packetsSent", -1);
            }
        }
        if (chain.kind() == QLatin1String("video") && rtxSend)
            look.retransmissionRequests = uintProperty(rtxSend.get(), "num-rtx-requests");
        chain.onStats(look);
    }
}

void GstPeerConnection::connectionStateChanged(int state)
{
    _webrtcState = connectionStateName(state);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && _link)
        _link->markAlive();
    reportState();
}

void GstPeerConnection::iceConnectionStateChanged(int state)
{
    _iceState = iceConnectionStateName(state);
    reportState();
}

void GstPeerConnection::reportState()
{
    if (_closed)
        return;
    QString state = _webrtcState;
    // webrtcbin stays "connected" while ICE has given up or nothing arrives any more.
    if (state == QLatin1String("connected")) {
        if (_iceState == QLatin1String("failed"))
            state = QStringLiteral("failed");
        else if (_iceState == QLatin1String("disconnected") || (_link && _link->quiet()))
            state = QStringLiteral("disconnected");
    }
    if (state == _reportedState)
        return;
    _reportedState = state;
    qCDebug(lcWebRtc) << "Connection state:" << state << "(webrtcbin" << _webrtcState << "ICE"
                      << _iceState << ")";
    auto self = shared_from_this(); // a handler may drop the last outside reference
    if (onConnectionStateChange)
        onConnectionStateChange(state);
}

void GstPeerConnection::mediaError(const QString &text)
{
    if (_closed || std::exchange(_mediaFailed, true))
        return; // the first error says what stopped; those after it are its consequences
    auto self = shared_from_this();
    if (onMediaError)
        onMediaError(text);
}

QFuture<void> GstPeerConnection::shutDownPipeline()
{
    if (_webrtc) {
        for (gulong id : _handlers)
            g_signal_handler_disconnect(_webrtc.get(), id);
    }
    _handlers.clear();
    delete std::exchange(_linkTimer, nullptr);
    if (!_pipeline) {
        if (_shutDown.isValid())
            return _shutDown;
        return QtFuture::makeReadyFuture();
    }

    // The worker owns everything the streaming threads may still reach until they are joined:
    // the pipeline, the bridge their callbacks read, and the context they post to.
    struct Job
    {
        ElementPtr pipeline;
        ElementPtr webrtc;
        std::unique_ptr<Bridge> bridge;
        std::unique_ptr<QObject> context;
        QPromise<void> done;
    };
    auto job = std::make_shared<Job>();
    job->pipeline = std::move(_pipeline);
    job->webrtc = std::move(_webrtc);
    job->bridge = std::move(_bridge);
    job->context = std::move(_context);
    job->done.start();
    _shutDown = job->done.future();
    teardownPool().start([job] {
        // Joins every streaming thread: after this no callback runs and none is in flight.
        gst_element_set_state(job->pipeline.get(), GST_STATE_NULL);
        BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(job->pipeline.get())));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        gst_bus_set_flushing(bus.get(), TRUE);
        bus.reset();
        job->webrtc.reset();
        job->pipeline.reset();
        job->bridge.reset();
        // Calls still posted to it are dropped with it, on the main thread.
        if (job->context)
            job->context.release()->deleteLater();
        job->done.finish();
    });
    return _shutDown;
}

void GstPeerConnection::releaseMedia()
{
    for (const auto &track : _tracks)
        track->detach();
    _tracks.clear();
    _remoteStreams.clear();
    _feedTimer.reset();
    _sending.clear();
    _received.clear();
    _webrtc.reset();
    _pipeline.reset();
}

QCoro::Task<> GstPeerConnection::close()
{
    if (!_closed) {
        _closed = true;
        onIceCandidate = nullptr;
        onTrack = nullptr;
        onAddStream = nullptr;
        onConnectionStateChange = nullptr;
        onMediaError = nullptr;
        _feedTimer.reset();
    }
    // A second close() waits for the same shutdown; nothing of `this` is touched after the wait.
    QFuture<void> down = shutDownPipeline();
    co_await down;
}

QCoro::Task<> GstPeerConnection::dispose()
{
    auto self = shared_from_this(); // our caller may drop its reference while we wait
    co_await close();
    releaseMedia();
}

} // namespace gstx
