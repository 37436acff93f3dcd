// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A sending and a receiving WebRtcManager back to back on the real engine, through a real
// signaling server on loopback, as the sender and receiver screens drive them: a known picture on
// the X screen and tones played into the sound server must arrive, decoded, with their content,
// and each sound switch must silence its own source only.
#include "core/client/signaling_client.h"
#include "core/server/signaling_server.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/gst/peer/gst_peer_connection.h"
#include "core/webrtc/gst/peer/gst_rtp_sender.h"
#include "core/webrtc/webrtc_manager.h"
#include "decoded_audio_probe.h"
#include "element_watch.h"
#include "support/borrowed_stream.h"
#include "support/coro_wait.h"
#include "support/send_through.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <set>

using glimmora::Json;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 20000; // ms; generous for a shared machine, never reached when things work
constexpr double systemTone = 440;      // played into the default output, panned left
constexpr double microphoneTone = 1000; // played into the sink whose monitor is the default input

const QColor quadrantColours[] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(30, 30, 220),
                                  QColor(230, 230, 230)};

// Four coloured quadrants over the whole screen, and a white bar that moves on every paint.
class PictureWindow : public QRasterWindow
{
public:
    PictureWindow()
    {
        setFlags(Qt::FramelessWindowHint);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { update(); });
    }
    void animate(bool on) { on ? _timer.start() : _timer.stop(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, quadrantColours[0]);
        p.fillRect(w, 0, width() - w, h, quadrantColours[1]);
        p.fillRect(0, h, w, height() - h, quadrantColours[2]);
        p.fillRect(w, h, width() - w, height() - h, quadrantColours[3]);
        // The bar runs along the top edge, clear of the points that are checked.
        _x = (_x + 16) % width();
        p.fillRect(_x, 0, 40, 40, Qt::black);
    }

private:
    QTimer _timer;
    int _x = 0;
};

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool pactl(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    const bool ok =
        p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && output)
        *output = p.readAllStandardOutput().trimmed();
    return ok;
}

// A tone played into a sound server sink from a pipeline of its own.
gstx::ElementPtr playTone(double frequency, const char *sink, bool leftOnly)
{
    const QString description =
        QStringLiteral("audiotestsrc is-live=true freq=%1 volume=0.3 ! "
                       "audio/x-raw,rate=48000,channels=2 ! audiopanorama panorama=%2 ! "
                       "pulsesink device=%3")
            .arg(frequency)
            .arg(leftOnly ? -1.0 : 0.0)
            .arg(QLatin1String(sink));
    GError *raw = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    if (!pipeline || error)
        return nullptr;
    gstx::ElementPtr owned(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    if (gst_element_set_state(owned.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return nullptr;
    return owned;
}

GstElement *pipelineOf(const rtc::RTCPeerConnectionPtr &pc)
{
    auto gst = std::dynamic_pointer_cast<gstx::GstPeerConnection>(pc);
    GstElement *webrtc = gst ? gst->webrtcbin() : nullptr;
    return webrtc ? GST_ELEMENT(GST_OBJECT_PARENT(webrtc)) : nullptr;
}

// One sharing session: the receiver's session answering with a manager of its own, and a sender
// that pairs through a SignalingClient and starts its capture on "paired".
struct Session
{
    struct Choices
    {
        bool audio = true;
        bool microphone = true;
        bool systemAudio = true;
        int fps = 30;
    };

    explicit Session(quint16 port, Choices choices)
        : choices(choices), renderer(rtc::Engine::instance()->createVideoRenderer())
    {
        renderer->addVideoSink(&sink);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                         [this](const QVideoFrame &frame) {
                             if (!frame.isValid())
                                 return;
                             if (frames == 0)
                                 firstFrameMs = sincePaired.elapsed();
                             sizes.insert(std::make_pair(frame.width(), frame.height()));
                             lastFrame = frame;
                             ++frames;
                         });
        // The offer as it reached the receiver.
        QObject::connect(&receiving, &ReceiverSession::streamStarted, &sink, [this] {
            if (const auto pc = receiver.peerConnection(); pc && pc->remoteDescription())
                offerSdp = pc->remoteDescription()->sdp;
        });
        receiving.open(port);
        serverPort = port;
    }

    bool pairAndStart()
    {
        if (!QTest::qWaitFor([this] { return !receiving.pin().isEmpty(); }, kWait))
            return false;
        client = std::make_unique<SignalingClient>(
            QStringLiteral("Ofis PC"), receiving.pin(),
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort)), std::nullopt);
        sender = std::make_unique<SendingConnection>();
        sendThrough(*sender, *client);
        QObject::connect(client.get(), &SignalingClient::paired, client.get(),
                         [this](const QString &, const QString &) {
                             sincePaired.start();
                             startCapture();
                         });
        QObject::connect(client.get(), &SignalingClient::messageReceived, client.get(),
                         [this](const SignalMessage &m) {
                             if (m.type() == u"answer")
                                 sender->handleAnswer(*m.payload());
                             else if (m.type() == u"ice")
                                 sender->addCandidate(*m.payload());
                         });
        client->open();
        return QTest::qWaitFor([this] { return started && display; }, kWait);
    }

    // As the sender screen does on "paired": not waited for by the client.
    QCoro::Task<> startCapture()
    {
        try {
            display = co_await sender->startScreenCapture(
                {.systemAudio = choices.audio && choices.systemAudio,
                 .microphone = choices.microphone,
                 .fps = choices.fps});
            started = true;
        } catch (const std::exception &e) {
            qWarning("startScreenCapture failed: %s", e.what());
        }
    }

    QImage picture() const { return lastFrame.toImage().convertToFormat(QImage::Format_RGB32); }

    // Disposes both managers as the screens do and drops every reference the session holds.
    bool end()
    {
        bool ok = !sender || waitFor(sender->dispose(), 10s);
        ok = waitFor(receiver.dispose(), 10s) && ok;
        ok = waitFor(renderer->dispose(), 10s) && ok;
        display.reset();
        lastFrame = QVideoFrame();
        if (client)
            client->close();
        return ok;
    }

    Choices choices;
    std::unique_ptr<rtc::VideoRenderer> renderer;
    QVideoSink sink;
    QVideoFrame lastFrame;
    int frames = 0;
    std::set<std::pair<int, int>> sizes; // of every decoded frame
    qint64 firstFrameMs = -1;
    QElapsedTimer sincePaired;

    quint16 serverPort = 0;
    QString offerSdp;
    WebRtcManager receiver;
    ReceiverSession receiving{BorrowedStream::answeringWith(&receiver, renderer.get())};

    std::unique_ptr<SignalingClient> client;
    std::unique_ptr<SendingConnection> sender;
    rtc::MediaStreamPtr display;
    bool started = false;
};

} // namespace

class SendMediaTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SignalingServer> server;
    PictureWindow window;
    gstx::ElementPtr systemPlayer;
    gstx::ElementPtr microphonePlayer;
    bool haveSound = false;
    // The sound server is the whole run's: what this test changes there, it puts back.
    QByteArray previousSource;
    QByteArray micsinkModule;

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under scripts/with-test-env.sh)");
        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear(); // tests never contact an outside address
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        // What the receiver plays must not reach the sender's capture of the output again.
        options.audioSink = QStringLiteral("fakesink");
        rtc::initialize(options);
        // What the microphone hears: a second null sink, whose monitor is the default input.
        haveSound =
            pactl({QStringLiteral("get-default-source")}, &previousSource) &&
            pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                   QStringLiteral("sink_name=micsink"), QStringLiteral("rate=48000"),
                   QStringLiteral("channels=2")},
                  &micsinkModule) &&
            pactl({QStringLiteral("set-default-source"), QStringLiteral("micsink.monitor")});
        if (haveSound) {
            systemPlayer = playTone(systemTone, "spk", true);
            microphonePlayer = playTone(microphoneTone, "micsink", false);
            haveSound = systemPlayer && microphonePlayer;
        }
        if (!haveSound)
            qWarning("GLIMMORA-SKIP: no sound server with a sink \"spk\": the sound checks are "
                     "skipped");

        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tls = false;
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY(server->start());

        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void cleanupTestCase()
    {
        for (auto *player : {&systemPlayer, &microphonePlayer}) {
            if (*player)
                gst_element_set_state(player->get(), GST_STATE_NULL);
            player->reset();
        }
        if (!previousSource.isEmpty())
            pactl({QStringLiteral("set-default-source"), QString::fromUtf8(previousSource)});
        if (!micsinkModule.isEmpty())
            pactl({QStringLiteral("unload-module"), QString::fromUtf8(micsinkModule)});
        if (server)
            server->stop();
        rtc::Engine::install(nullptr);
    }

    void screenAndSoundsArriveAndFollowTheirSwitches()
    {
        Session session(server->port(), {.audio = haveSound, .microphone = haveSound});
        QVERIFY(session.pairAndStart());

        // The offer: H.264 is the only video codec, and Opus asks for stereo at a high rate.
        const QString offer = session.sender->peerConnection()->localDescription()->sdp;
        QTRY_COMPARE_WITH_TIMEOUT(session.offerSdp, offer, kWait);
        const auto videoSection = offer.mid(offer.indexOf(QStringLiteral("m=video")));
        const QRegularExpression rtpmap(QStringLiteral("a=rtpmap:\\d+ ([A-Za-z0-9-]+)/"));
        QStringList videoCodecs;
        for (auto it = rtpmap.globalMatch(videoSection.section(QStringLiteral("m=audio"), 0, 0));
             it.hasNext();)
            videoCodecs << it.next().captured(1);
        videoCodecs.removeAll(QStringLiteral("rtx")); // resends of the same stream
        videoCodecs.removeDuplicates();
        QCOMPARE(videoCodecs, QStringList{QStringLiteral("H264")});
        if (haveSound) {
            QVERIFY2(offer.contains(QStringLiteral(
                         "useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=192000")),
                     qPrintable(offer));
        }

        // The picture arrives whole, with its colours where they were drawn.
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 3, kWait);
        qInfo("paired -> first decoded frame: %lld ms", session.firstFrameMs);
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QTRY_COMPARE_WITH_TIMEOUT(session.picture().size(), screen, kWait);
        const QPoint probes[] = {{screen.width() / 4, screen.height() / 3},
                                 {screen.width() * 3 / 4, screen.height() / 3},
                                 {screen.width() / 4, screen.height() * 3 / 4},
                                 {screen.width() * 3 / 4, screen.height() * 3 / 4}};
        QString seen;
        auto pictureMatches = [&] {
            const QImage image = session.picture();
            seen.clear();
            bool all = true;
            for (int i = 0; i < 4; ++i) {
                const QColor c = image.pixelColor(probes[i]);
                seen += c.name() + QLatin1Char(' ');
                all = all && near(c, quadrantColours[i], 48);
            }
            return all;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(pictureMatches(), qPrintable(seen), kWait);

        if (haveSound) {
            DecodedAudioProbe probe;
            GstElement *receiving = pipelineOf(session.receiver.peerConnection());
            QVERIFY(receiving);
            QTRY_COMPARE_WITH_TIMEOUT(probe.attach(receiving), 2, kWait);
            auto heard = [&](double tone) { return probe.toneLevel(tone) > -45; };
            auto silent = [&](double tone) { return probe.toneLevel(tone) < -100; };
            QTRY_VERIFY_WITH_TIMEOUT(heard(systemTone) && heard(microphoneTone), kWait);

            // Two real channels: the system tone was played on the left only.
            bool stereo = false;
            for (const auto &r : probe.readings()) {
                qInfo("decoded: %d channels, %.0f Hz, %.1f / %.1f dB", r.channels, r.frequency,
                      r.levelDb.empty() ? -200.0 : r.levelDb[0],
                      r.levelDb.size() < 2 ? -200.0 : r.levelDb[1]);
                if (std::abs(r.frequency - systemTone) < 60 && r.channels == 2)
                    stereo = r.levelDb[0] > -45 && r.levelDb[1] < r.levelDb[0] - 20;
            }
            QVERIFY(stereo);

            session.sender->setSystemAudioEnabled(false);
            QTRY_VERIFY_WITH_TIMEOUT(silent(systemTone), kWait);
            QVERIFY(heard(microphoneTone));

            session.sender->setMicrophoneEnabled(false);
            QTRY_VERIFY_WITH_TIMEOUT(silent(microphoneTone), kWait);
            // Bringing the system sound back leaves a muted microphone muted.
            session.sender->setSystemAudioEnabled(true);
            QTRY_VERIFY_WITH_TIMEOUT(heard(systemTone), kWait);
            QTest::qWait(500);
            QVERIFY(silent(microphoneTone));

            session.sender->setMicrophoneEnabled(true);
            QTRY_VERIFY_WITH_TIMEOUT(heard(microphoneTone), kWait);
            probe.detach();
        }

        // Disposing lets go of every element of both pipelines.
        ElementWatch watch;
        watch.watch(pipelineOf(session.sender->peerConnection()));
        watch.watch(pipelineOf(session.receiver.peerConnection()));
        QVERIFY(session.end());
        QTRY_VERIFY2_WITH_TIMEOUT(watch.alive().isEmpty(),
                                  qPrintable(watch.alive().join(QLatin1Char(' '))), kWait);
    }

    // "maintain-framerate" gives up resolution in steps: a step taken, as the adaptation takes it
    // when the encoder falls behind, reaches the receiver as a smaller picture of the same screen.
    void aScaleStepShrinksTheReceivedPicture()
    {
        Session session(server->port(), {.audio = false, .microphone = false});
        QVERIFY(session.pairAndStart());
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QTRY_COMPARE_WITH_TIMEOUT(session.picture().size(), screen, kWait);

        std::vector<std::shared_ptr<rtc::RTCRtpSender>> senders;
        QVERIFY(waitFor(session.sender->peerConnection()->getSenders(), 10s, &senders));
        gstx::SendChain *video = nullptr;
        for (const auto &s : senders) {
            auto gst = std::dynamic_pointer_cast<gstx::GstRtpSender>(s);
            if (gst && gst->chain().kind() == QLatin1String("video"))
                video = &gst->chain();
        }
        QVERIFY(video);

        // Every decoded size is kept: the adaptation may step back up once it sees the encoder
        // keep up, which is not what is checked here.
        video->setScaleStep(2);
        const std::pair<int, int> half{screen.width() / 2, screen.height() / 2};
        QTRY_VERIFY_WITH_TIMEOUT(session.sizes.count(half), kWait);
        video->setScaleStep(1);
        const std::pair<int, int> twoThirds{int(screen.width() / 1.5) & ~1,
                                            int(screen.height() / 1.5) & ~1};
        QTRY_VERIFY_WITH_TIMEOUT(session.sizes.count(twoThirds), kWait);
        video->setScaleStep(0);
        QTRY_COMPARE_WITH_TIMEOUT(session.picture().size(), screen, kWait);
        QVERIFY(session.end());
    }

    // The 60 fps mode: a moving picture keeps arriving as new pictures. The rate itself is a
    // figure of the machine, printed here and measured by the benchmark.
    void sixtyFramesPerSecondOfAMovingPicture()
    {
        window.animate(true);
        Session session(server->port(), {.audio = false, .microphone = false, .fps = 60});
        QVERIFY(session.pairAndStart());
        QTRY_VERIFY_WITH_TIMEOUT(session.frames >= 10, kWait);
        const int before = session.frames;
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(3000);
        const double fps = (session.frames - before) * 1000.0 / clock.elapsed();
        qInfo("60 fps mode: %.1f frames per second decoded", fps);
        QVERIFY(session.frames - before > 10);
        window.animate(false);
        QVERIFY(session.end());
    }
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    SendMediaTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_send_media.moc"
