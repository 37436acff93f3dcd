// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Two peers back to back on loopback: a bare webrtcbin sending test bars and a sine tone, and the//
// Two peers back to back on loopback: a bare webrtcbin sending test bars and a sine tone, and the
// engine receiving them through WebRtcManager, as the receiver screen does.
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/peer/gst_peer_connection.h"
#include "core/webrtc/gst/stream/h264_decoder.h"
#include "core/webrtc/webrtc_manager.h"
#include "element_watch.h"
#include "independent_stack_offer.h"
#include "level_meter.h"
#include "support/coro_wait.h"
#include "test_sender.h"

#include <QImage>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <gst/gst.h>

using glimmora::Json;

using namespace std::chrono_literals;

namespace {

// The first element made by `factory` inside `bin`, at any depth; the caller owns the reference.
GstElement *findByFactory(GstElement *bin, const char *factory)
{
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *f = gst_element_get_factory(element);
        if (f && g_str_equal(GST_OBJECT_NAME(f), factory))
            found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Holds one streaming thread inside a buffer probe until the main loop lets it go. Stopping a
// pipeline joins its streaming threads, so a stop run on the main thread can never see the loop
// release it: it waits until the gate gives up instead.
struct StreamingGate
{
    QSemaphore entered;
    QSemaphore release;
    std::atomic_bool armed{false};
    std::atomic_bool gaveUp{false};

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        auto *gate = static_cast<StreamingGate *>(data);
        if (gate->armed.exchange(false)) {
            gate->entered.release();
            if (!gate->release.tryAcquire(1, 30000))
                gate->gaveUp = true;
        }
        return GST_PAD_PROBE_OK;
    }
};

struct BarColour
{
    const char *name;
    QColor colour;
};

// The upper two thirds of videotestsrc's "smpte75" pattern: seven bars at 75 % intensity.
const BarColour smpte75Bars[] = {
    {"white", QColor(191, 191, 191)}, {"yellow", QColor(191, 191, 0)},
    {"cyan", QColor(0, 191, 191)},    {"green", QColor(0, 191, 0)},
    {"magenta", QColor(191, 0, 191)}, {"red", QColor(191, 0, 0)},
    {"blue", QColor(0, 0, 191)},
};

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// One sender and one receiving manager, wired as the receiver screen wires them: the sender's
// candidates that arrive before the answer is ready are dropped, like the screen drops them.
struct Session
{
    explicit Session(TestSender::Options options = {})
        : sender(options), renderer(rtc::Engine::instance()->createVideoRenderer())
    {
        renderer->addVideoSink(&sink);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                         [this](const QVideoFrame &frame) {
                             if (frame.isValid()) {
                                 lastFrame = frame;
                                 ++frames;
                             }
                         });
    }

    bool connect()
    {
        // Candidates gathered before the receiver has the offer wait for it: dropped, ICE would
        // hang on the receiver's candidates alone, which a loaded machine can let time out.
        sender.onCandidate = [this](int mline, const QString &candidate) {
            Json c{{"candidate", candidate.toStdString()},
                   {"sdpMid", nullptr},
                   {"sdpMLineIndex", mline}};
            if (answered)
                manager.addCandidate(c);
            else
                heldCandidates.push_back(std::move(c));
        };
        QString offer;
        if (!waitFor(sender.createOffer(), 10s, &offer))
            return false;
        if (alterOffer)
            offer = alterOffer(offer);
        rtc::RTCSessionDescription answer;
        auto onCandidate = [this](const rtc::RTCIceCandidate &c) {
            sender.addCandidate(c.sdpMLineIndex.value_or(0), c.candidate.value_or(QString()));
        };
        auto onRemoteStream = [this](const rtc::MediaStreamPtr &stream) {
            ++remoteStreamCalls;
            if (renderer->srcObject() != stream)
                renderer->setSrcObject(stream);
            for (const auto &track : stream->getAudioTracks()) {
                track->setEnabled(true);
                track->setVolume(1.0);
            }
        };
        if (!waitFor(manager.handleOffer(Json{{"sdp", offer.toStdString()}, {"type", "offer"}},
                                         onCandidate, onRemoteStream),
                     10s, &answer))
            return false;
        answered = true;
        for (const Json &c : std::exchange(heldCandidates, {}))
            manager.addCandidate(c);
        return answer.type == QLatin1String("answer") && waitFor(sender.setAnswer(answer.sdp), 10s);
    }

    rtc::MediaStreamTrackPtr audioTrack() const
    {
        auto stream = renderer->srcObject();
        return stream && !stream->getAudioTracks().empty() ? stream->getAudioTracks().front()
                                                           : nullptr;
    }

    // Changes the sender's offer on its way to the receiver.
    std::function<QString(QString)> alterOffer;
    TestSender sender;
    WebRtcManager manager;
    std::unique_ptr<rtc::VideoRenderer> renderer;
    QVideoSink sink;
    QVideoFrame lastFrame;
    int frames = 0;
    int remoteStreamCalls = 0;
    bool answered = false;
    std::vector<Json> heldCandidates;
};

} // namespace

class ReceiveMediaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        _options = rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        _options.stunServer.clear(); // tests never contact an outside address
        _options.localAddresses = {QStringLiteral("127.0.0.1")};
        rtc::initialize(_options);
    }

    void cleanupTestCase() { rtc::Engine::install(nullptr); }

    void videoArrivesWithItsSizeAndContent()
    {
        Session session({.width = 640, .height = 360, .audio = false});
        QVERIFY(session.connect());
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 5, 20000);
        QCOMPARE(session.renderer->videoSize(), QSize(640, 360));
        QCOMPARE(session.lastFrame.size(), QSize(640, 360));
        QVERIFY(session.remoteStreamCalls >= 1);

        const QImage image = session.lastFrame.toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.size(), QSize(640, 360));
        const int y = image.height() / 4;
        for (int bar = 0; bar < 7; ++bar) {
            const int x = int((bar + 0.5) * image.width() / 7);
            const QColor seen = image.pixelColor(x, y);
            QVERIFY2(near(seen, smpte75Bars[bar].colour, 24),
                     qPrintable(QStringLiteral("%1 bar at x=%2 is %3")
                                    .arg(QLatin1String(smpte75Bars[bar].name))
                                    .arg(x)
                                    .arg(seen.name())));
        }

        // Many views at once: one that joins late shows the current picture at once and then
        // every frame; one destroyed without leaving does no harm; one that left gets nothing.
        QVideoSink second;
        int secondFrames = 0;
        connect(&second, &QVideoSink::videoFrameChanged, &second,
                [&](const QVideoFrame &f) { secondFrames += f.isValid() ? 1 : 0; });
        session.renderer->addVideoSink(&second);
        QCOMPARE(second.videoFrame().size(), QSize(640, 360));
        {
            QVideoSink shortLived;
            session.renderer->addVideoSink(&shortLived);
        }
        const int firstBefore = session.frames;
        QTRY_VERIFY_WITH_TIMEOUT(secondFrames >= 5 && session.frames >= firstBefore + 4, 5000);
        session.renderer->removeVideoSink(&second);
        QTest::qWait(100);
        const int secondAtRemoval = secondFrames;
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= firstBefore + 10, 5000);
        QCOMPARE(secondFrames, secondAtRemoval);

        // A disabled video track stops feeding the views.
        auto stream = session.renderer->srcObject();
        QVERIFY(stream && stream->getVideoTracks().size() == 1);
        stream->getVideoTracks().front()->setEnabled(false);
        QTest::qWait(300);
        const int frozenAt = session.frames;
        QTest::qWait(500);
        QCOMPARE(session.frames, frozenAt);
        stream->getVideoTracks().front()->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(session.frames > frozenAt, 5000);

        // Detaching the stream blanks the views.
        session.renderer->setSrcObject(nullptr);
        QVERIFY(!session.sink.videoFrame().isValid());
        QVERIFY(!session.renderer->hasSource());

        QVERIFY(waitFor(session.manager.dispose(), 10s));
    }

    void audioIsPlayedWithGainAndEnable()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("no PulseAudio server (run under scripts/with-test-env.sh)");
        LevelMeter meter;
        if (!meter.start())
            QSKIP("cannot record from spk.monitor");

        Session session({.toneVolume = 0.25, .video = false});
        QVERIFY(session.connect());
        QTRY_VERIFY_WITH_TIMEOUT(session.audioTrack() != nullptr, 20000);
        auto track = session.audioTrack();
        // The tone arrives at about 20*log10(0.25/sqrt(2)) = -15 dBFS.
        QTRY_VERIFY2_WITH_TIMEOUT(meter.levelDb(300) > -25.0,
                                  qPrintable(QStringLiteral("level %1 dB from %2 readings")
                                                 .arg(meter.levelDb(300))
                                                 .arg(meter.readingCount())),
                                  20000);
        QTest::qWait(700);
        const double unity = meter.levelDb(500);
        QVERIFY2(unity > -20.0 && unity < -10.0, qPrintable(QString::number(unity)));

        QVERIFY(waitFor(track->setVolume(0.5), 2s));
        QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(300) < unity - 4.0, 5000);
        QTest::qWait(700);
        const double half = meter.levelDb(500);
        QVERIFY2(std::abs(half - (unity - 6.02)) < 1.5, qPrintable(QString::number(half)));

        QVERIFY(waitFor(track->setVolume(2.5), 2s));
        QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(300) > unity + 5.0, 5000);
        QTest::qWait(700);
        const double boosted = meter.levelDb(500);
        QVERIFY2(std::abs(boosted - (unity + 7.96)) < 1.5, qPrintable(QString::number(boosted)));

        track->setEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(300) < -60.0, 5000);
        track->setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(300) > unity, 5000);

        bool threw = false;
        try {
            waitFor(track->setVolume(-1.0), 2s);
        } catch (const rtc::WebRtcError &) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(waitFor(session.manager.dispose(), 10s));
        QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(300) < -60.0, 5000);
    }

    void disposeReleasesEveryGstreamerObject()
    {
        ElementWatch receiver;
        ElementWatch sender;
        {
            Session session;
            QVERIFY(session.connect());
            QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 3 && session.audioTrack(), 20000);
            auto pc = std::dynamic_pointer_cast<gstx::GstPeerConnection>(
                session.manager.peerConnection());
            QVERIFY(pc && pc->webrtcbin());
            receiver.watch(GST_ELEMENT(GST_ELEMENT_PARENT(pc->webrtcbin())));
            sender.watch(session.sender.pipeline());
            QVERIFY(receiver.size() > 10); // webrtcbin's insides and both decoding branches
            pc.reset();

            QVERIFY(waitFor(session.manager.dispose(), 10s));
            QVERIFY(!session.manager.peerConnection());
            QVERIFY(waitFor(session.manager.dispose(), 10s)); // twice is harmless
            // The renderer still shows the stream, and the stream still holds its tracks: they
            // let go of GStreamer when the connection went, so nothing of it may be left.
            QVERIFY(session.renderer->srcObject());
            QTRY_COMPARE_WITH_TIMEOUT(receiver.alive().join(QLatin1Char(' ')), QString(), 5000);
            session.sender.stop();
        }
        QTRY_COMPARE_WITH_TIMEOUT(sender.alive().join(QLatin1Char(' ')), QString(), 5000);
    }

    // Closing a connection while one of its streaming threads is busy: the main loop keeps
    // running while the pipeline stops, and once dispose() has completed nothing of the
    // connection's pipeline is left alive.
    void teardownLeavesTheLoopRunning()
    {
        ElementWatch receiver;
        StreamingGate gate;
        Session session; // video and audio: the audio sink's thread is joined too
        QVERIFY(session.connect());
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 3 && session.audioTrack(), 20000);
        {
            auto pc = std::dynamic_pointer_cast<gstx::GstPeerConnection>(
                session.manager.peerConnection());
            QVERIFY(pc && pc->webrtcbin());
            GstElement *pipeline = GST_ELEMENT(GST_ELEMENT_PARENT(pc->webrtcbin()));
            receiver.watch(pipeline);
            gstx::ElementPtr appsink(findByFactory(pipeline, "appsink"));
            QVERIFY(appsink);
            gstx::PadPtr pad(gst_element_get_static_pad(appsink.get(), "sink"));
            gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &StreamingGate::probe, &gate,
                              nullptr);
        }
        gate.armed = true;
        QVERIFY(gate.entered.tryAcquire(1, 10000)); // a streaming thread is held now

        int ticks = 0;
        bool releasedByLoop = false;
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, &ticker, [&] {
            if (++ticks == 3) {
                releasedByLoop = true;
                gate.release.release();
            }
        });
        ticker.start();
        QVERIFY(waitFor(session.manager.dispose(), 60s));
        ticker.stop();
        QVERIFY2(releasedByLoop && !gate.gaveUp, "the pipeline was stopped on the main thread");
        QVERIFY(!session.manager.peerConnection());
        QCOMPARE(receiver.alive().join(QLatin1Char(' ')), QString());
    }

    // An audio output that cannot be opened (filesink without a file fails to start the way a
    // sound server that cannot be reached does): the audio branch leaves the pipeline, the
    // failure is logged, and the track is still reported with a volume that can be set; the
    // video keeps playing.
    void failedAudioOutputStillReportsTheTrack()
    {
        rtc::EngineOptions options = _options;
        options.audioSink = QStringLiteral("filesink");
        rtc::initialize(options);
        auto restore = qScopeGuard([this] { rtc::initialize(_options); });

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^The received audio \\(OPUS\\) cannot be played: .*start")));
        Session session;
        QSignalSpy failures(&session.manager, &WebRtcManager::mediaFailed);
        QVERIFY(session.connect());
        QTRY_VERIFY_WITH_TIMEOUT(session.audioTrack() && session.frames >= 3, 20000);
        auto track = session.audioTrack();
        QCOMPARE(track->kind(), QStringLiteral("audio"));
        QVERIFY(waitFor(track->setVolume(0.5), 2s));

        auto pc =
            std::dynamic_pointer_cast<gstx::GstPeerConnection>(session.manager.peerConnection());
        GstElement *pipeline = GST_ELEMENT(GST_ELEMENT_PARENT(pc->webrtcbin()));
        for (const char *factory : {"filesink", "opusdec", "rtpopusdepay", "volume"}) {
            gstx::ElementPtr left(findByFactory(pipeline, factory));
            QVERIFY2(!left, factory);
        }
        const int before = session.frames;
        QTRY_VERIFY_WITH_TIMEOUT(session.frames > before + 3, 10000);
        // The sound output's error, posted as it failed to open, did not end the connection.
        QCOMPARE(failures.count(), 0);
        pc.reset();
        QVERIFY(waitFor(session.manager.dispose(), 10s));
    }

    // The recorded offer of a stack that bundles its lines with ICE credentials of their own:
    // answered, with one bundle and one set of credentials.
    void answersARecordedOfferWithCredentialsPerLine()
    {
        WebRtcManager manager;
        rtc::RTCSessionDescription answer;
        QVERIFY(waitFor(
            manager.handleOffer(
                Json{{"sdp", independentStackOffer().toStdString()}, {"type", "offer"}}, {}, {}),
            10s, &answer));
        QCOMPARE(answer.type, QStringLiteral("answer"));
        QVERIFY2(answer.sdp.contains(QStringLiteral("a=group:BUNDLE 0 1")), qPrintable(answer.sdp));
        QVERIFY(answer.sdp.contains(QStringLiteral("m=video ")));
        QVERIFY(answer.sdp.contains(QStringLiteral("m=audio ")));
        QRegularExpression ufrag(QStringLiteral("a=ice-ufrag:(\\S+)"));
        QSet<QString> ufrags;
        for (const auto &m : ufrag.globalMatch(answer.sdp))
            ufrags.insert(m.captured(1));
        QCOMPARE(ufrags.size(), 1);
        QVERIFY(waitFor(manager.dispose(), 10s));
    }

    // The same shape from a live sender: its second line gets credentials of its own on the way.
    // They are never used (the bundle runs on the first line's transport), so media flows.
    void mediaFlowsFromABundleWithCredentialsPerLine()
    {
        Session session;
        session.alterOffer = [](QString offer) -> QString {
            const qsizetype second =
                offer.indexOf(QStringLiteral("m="), offer.indexOf(QStringLiteral("m=")) + 2);
            const QRegularExpression ufrag(QStringLiteral("a=ice-ufrag:[^\\r\\n]+"));
            const QRegularExpression pwd(QStringLiteral("a=ice-pwd:[^\\r\\n]+"));
            QString tail = offer.mid(second);
            tail.replace(ufrag, QStringLiteral("a=ice-ufrag:pYlS"));
            tail.replace(pwd, QStringLiteral("a=ice-pwd:XpfKtHF4vUCsMehGAkWvj7"));
            return offer.left(second) + tail;
        };
        QVERIFY(session.connect());
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 3 && session.audioTrack(), 20000);
        QVERIFY(waitFor(session.manager.dispose(), 10s));
    }

    // An offer that puts a codec we cannot decode first, with header extensions, as browsers do:
    // the answer takes the first codec we can decode, keeps the congestion-control extension and
    // leaves out the extensions nothing here reads.
    void answerHoldsOnlyDecodableCodecs()
    {
        TestSender sender({.audio = false});
        QString offer;
        QVERIFY(waitFor(sender.createOffer(), 10s, &offer));
        QRegularExpression mline(QStringLiteral("m=video (\\d+) (\\S+) 96"));
        QVERIFY(mline.match(offer).hasMatch());
        offer.replace(mline, QStringLiteral("m=video \\1 \\2 45 96"));
        offer.replace(QStringLiteral("a=rtpmap:96 H264/90000"),
                      QStringLiteral("a=rtpmap:45 AV1/90000\r\n"
                                     "a=rtcp-fb:45 transport-cc\r\n"
                                     "a=extmap:4 http://www.ietf.org/id/"
                                     "draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                                     "a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/"
                                     "video-timing\r\n"
                                     "a=rtpmap:96 H264/90000"));

        WebRtcManager manager;
        rtc::RTCSessionDescription answer;
        QVERIFY(waitFor(
            manager.handleOffer(Json{{"sdp", offer.toStdString()}, {"type", "offer"}}, {}, {}), 10s,
            &answer));
        QVERIFY2(answer.sdp.contains(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96\r\n")),
                 qPrintable(answer.sdp));
        QVERIFY(answer.sdp.contains(QStringLiteral("a=rtpmap:96 H264/90000")));
        QVERIFY(!answer.sdp.contains(QStringLiteral("AV1")));
        QVERIFY(answer.sdp.contains(QStringLiteral("transport-wide-cc-extensions-01")));
        QVERIFY(!answer.sdp.contains(QStringLiteral("video-timing")));
        QVERIFY(!answer.sdp.contains(QStringLiteral("ssrc-")));
        QVERIFY(waitFor(manager.dispose(), 10s));
    }

    // A decoder is trusted only once it has decoded the stream every sender here sends: one that
    // is not installed, or cannot take H.264 at all, is passed over for the next.
    void decoderProbe_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("chosen");
        const QString libav = QStringLiteral("avdec_h264");
        const QString missing = QStringLiteral("nosuchh264dec");
        const QString wrongCodec = QStringLiteral("vp8dec");
        QTest::newRow("decodes") << QStringList{libav} << libav;
        QTest::newRow("not installed") << QStringList{missing, libav} << libav;
        QTest::newRow("another codec") << QStringList{wrongCodec, libav} << libav;
        QTest::newRow("none decodes") << QStringList{wrongCodec, missing} << QString();
    }

    void decoderProbe()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, chosen);
        QCOMPARE(gstx::H264Decoder::firstWorking(candidates), chosen);
    }

    // What a connection is built with, read back from webrtcbin: the STUN setting (none, or
    // the configured server), and an ICE agent that never asks routers for port mappings.
    void connectionSetup_data()
    {
        QTest::addColumn<QString>("stun");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no STUN server") << QString() << QString();
        QTest::newRow("a STUN server") << QStringLiteral("stun:stun.example.invalid:3478")
                                       << QStringLiteral("stun://stun.example.invalid:3478");
    }

    void connectionSetup()
    {
        QFETCH(QString, stun);
        QFETCH(QString, expected);
        rtc::RTCPeerConnectionPtr pc;
        QVERIFY(waitFor(rtc::Engine::instance()->createPeerConnection(
                            WebRtcManager::configuration(stun), rtc::Constraints::object()),
                        10s, &pc));
        auto *webrtc = std::dynamic_pointer_cast<gstx::GstPeerConnection>(pc)->webrtcbin();
        gchar *server = nullptr;
        g_object_get(webrtc, "stun-server", &server, nullptr);
        QCOMPARE(QString::fromUtf8(server), expected);
        g_free(server);

        GstWebRTCICE *ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        QVERIFY(agent);
        gboolean upnp = TRUE;
        g_object_get(agent, "upnp", &upnp, nullptr);
        QVERIFY(!upnp);
        g_object_unref(agent);
        gst_object_unref(ice);
        QVERIFY(waitFor(pc->dispose(), 10s));
    }

    // Candidates from a peer that do not fit: each fails its call with the engine's error (no
    // crash, no GLib critical), and the connection still answers and carries on.
    void malformedCandidatesFail_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not a candidate line")
            << QByteArray(R"({"candidate":"hello","sdpMLineIndex":0})");
        QTest::newRow("two lines in one") << QByteArray(
            R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host\r\na=ice-ufrag:x","sdpMLineIndex":0})");
        QTest::newRow("media line out of range") << QByteArray(
            R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMLineIndex":7})");
        QTest::newRow("unknown mid") << QByteArray(
            R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMid":"zz"})");
        QTest::newRow("index is text")
            << QByteArray(R"({"candidate":"candidate:1","sdpMLineIndex":"0"})");
        QTest::newRow("payload is a list") << QByteArray(R"(["candidate:1"])");
    }

    void malformedCandidatesFail()
    {
        QFETCH(QByteArray, payload);
        const GLogLevelFlags fatal =
            g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        auto restore = qScopeGuard([fatal] { g_log_set_always_fatal(fatal); });
        TestSender sender({.audio = false});
        QString offer;
        QVERIFY(waitFor(sender.createOffer(), 10s, &offer));
        WebRtcManager manager;
        rtc::RTCSessionDescription answer;
        QVERIFY(waitFor(
            manager.handleOffer(Json{{"sdp", offer.toStdString()}, {"type", "offer"}}, {}, {}), 10s,
            &answer));
        bool threw = false;
        try {
            waitFor(manager.addCandidate(Json::parse(payload.toStdString())), 10s);
        } catch (const rtc::WebRtcError &) {
            threw = true;
        }
        QVERIFY(threw);
        // A good candidate is still taken afterwards.
        QVERIFY(waitFor(manager.addCandidate(Json{{"candidate", "candidate:1 1 UDP 2122252543 "
                                                                "127.0.0.1 9 typ host"},
                                                  {"sdpMLineIndex", 0}}),
                        10s));
        QVERIFY(waitFor(manager.dispose(), 10s));
    }

    void malformedOffersFail_data()
    {
        QTest::addColumn<QByteArray>("offer");
        QTest::newRow("sdp is a number") << QByteArray(R"({"sdp":5,"type":"offer"})");
        QTest::newRow("not a session description")
            << QByteArray(R"({"sdp":"hello","type":"offer"})");
        QTest::newRow("no media") << QByteArray(
            R"({"sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n","type":"offer"})");
        QTest::newRow("unknown type") << QByteArray(R"({"sdp":"v=0\r\n","type":"bogus"})");
        QTest::newRow("payload not an object") << QByteArray(R"(["offer"])");
    }

    void malformedOffersFail()
    {
        QFETCH(QByteArray, offer);
        WebRtcManager manager;
        bool threw = false;
        try {
            waitFor(manager.handleOffer(Json::parse(offer.toStdString()), {}, {}), 10s);
        } catch (const rtc::WebRtcError &) {
            threw = true;
        }
        QVERIFY(threw);
        // The connection made before the failure stays until dispose.
        QVERIFY(manager.peerConnection());
        QVERIFY(waitFor(manager.dispose(), 10s));
        QVERIFY(!manager.peerConnection());
    }

private:
    rtc::EngineOptions _options;
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ReceiveMediaTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receive_media.moc"
