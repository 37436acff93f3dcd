// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The life of a media connection on the real engine, beyond its happy path: a sending and a
// receiving WebRtcManager back to back through a real signaling server, with a generated picture
// as the screen. The window must not wait while a share starts and stops; a lost link must end
// the media on both sides within seconds (a short one must not); a connection dropped while it
// streams must not leave its streaming threads on freed memory (run under AddressSanitizer by
// scripts/test-sanitizers.sh). The link cases run in a network namespace of the test's own, where
// taking the loopback link down cuts the path (the test re-runs itself there; needs root).
#include "core/client/signaling_client.h"
#include "core/server/signaling_server.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/screen_capture.h"
#include "core/webrtc/gst/gst_engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/borrowed_stream.h"
#include "support/coro_wait.h"
#include "support/send_through.h"
#include "test_netns.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gst/gst.h>

using glimmora::Json;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 20000; // ms; generous for a shared machine, never reached when things work

// Colour bars as the screen. `stallOnce`, when set, holds the capture's streaming thread for a
// while at its next frame, as a capture does that waits for its device (PipeWire, a sound server)
// while it is being stopped.
class PatternCapture : public gstx::ScreenCapture
{
public:
    bool live = true;
    std::shared_ptr<std::atomic_bool> stallOnce = std::make_shared<std::atomic_bool>(false);
    // Frames the pictures made so far put out.
    std::shared_ptr<std::atomic_int> frames = std::make_shared<std::atomic_int>(0);
    static constexpr gulong stallUs = 2500000;

    std::vector<gstx::Screen> screens() override
    {
        gstx::Screen screen;
        screen.source = {QStringLiteral("screen:test"), QStringLiteral("Test picture"),
                         rtc::DesktopSource::Type::Screen};
        screen.geometry = QRect(0, 0, 320, 240);
        screen.primary = true;
        return {screen};
    }

    QCoro::Task<gstx::ElementPtr> makeSource(const gstx::Screen &, int frameRate) override
    {
        const QString description =
            QStringLiteral("videotestsrc name=pattern is-live=%1 pattern=ball ! "
                           "capsfilter caps=\"video/x-raw,format=I420,width=320,height=240,"
                           "framerate=%2/1\"")
                .arg(live ? u"true"_qs : u"false"_qs)
                .arg(frameRate);
        GError *raw = nullptr;
        GstElement *bin =
            gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &raw);
        gstx::ErrorPtr error(raw);
        if (!bin || error)
            throw rtc::WebRtcError("the test picture cannot be made");
        gstx::ElementPtr owned(GST_ELEMENT(gst_object_ref_sink(bin)));
        gstx::ElementPtr pattern(gst_bin_get_by_name(GST_BIN(owned.get()), "pattern"));
        gstx::PadPtr pad(gst_element_get_static_pad(pattern.get(), "src"));
        using Counters =
            std::pair<std::shared_ptr<std::atomic_bool>, std::shared_ptr<std::atomic_int>>;
        gst_pad_add_probe(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) {
                auto &[stall, frames] = *static_cast<Counters *>(data);
                ++*frames;
                if (stall->exchange(false))
                    g_usleep(stallUs);
                return GST_PAD_PROBE_OK;
            },
            new Counters(stallOnce, frames),
            [](gpointer data) { delete static_cast<Counters *>(data); });
        co_return owned;
    }
};

// Measures how late a 10 ms timer on this (the UI) thread fires: what a user sees as a frozen
// window.
class LatenessProbe : public QObject
{
public:
    LatenessProbe()
    {
        _timer.setInterval(10);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed() / 1000000;
            worst = std::max(worst, now - _last - 10);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    qint64 worst = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
};

// One share: the receiver's session answering with a manager, and a sender that pairs through
// a SignalingClient and starts its capture on "paired", as the two screens drive them.
struct Share
{
    explicit Share(quint16 port) : serverPort(port) { receiving.open(port); }

    bool start()
    {
        if (!QTest::qWaitFor([this] { return !receiving.pin().isEmpty(); }, kWait))
            return false;
        client = std::make_unique<SignalingClient>(
            QStringLiteral("Ofis PC"), receiving.pin(),
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort)), std::nullopt);
        sender = std::make_unique<SendingConnection>();
        sendThrough(*sender, *client);
        senderStates =
            std::make_unique<QSignalSpy>(sender.get(), &SendingConnection::connectionStateChanged);
        senderFailures =
            std::make_unique<QSignalSpy>(sender.get(), &SendingConnection::mediaFailed);
        QObject::connect(client.get(), &SignalingClient::paired, client.get(),
                         [this](const QString &, const QString &) { capture(); });
        QObject::connect(client.get(), &SignalingClient::messageReceived, client.get(),
                         [this](const SignalMessage &m) {
                             if (m.type() == u"answer")
                                 sender->handleAnswer(*m.payload());
                             else if (m.type() == u"ice")
                                 sender->addCandidate(*m.payload());
                         });
        client->open();
        return QTest::qWaitFor(
            [this] { return lastState(*senderStates) == u"connected"_qs && receiverConnected(); },
            kWait);
    }

    QCoro::Task<> capture()
    {
        try {
            co_await sender->startScreenCapture({.systemAudio = false});
        } catch (const std::exception &e) {
            qWarning("startScreenCapture failed: %s", e.what());
        }
    }

    static QString lastState(const QSignalSpy &spy)
    {
        return spy.isEmpty() ? QString() : spy.constLast().at(0).toString();
    }
    static QStringList states(const QSignalSpy &spy)
    {
        QStringList out;
        for (const auto &args : spy)
            out << args.at(0).toString();
        return out;
    }
    bool receiverConnected() const { return lastState(receiverStates) == u"connected"_qs; }

    bool end()
    {
        bool ok = !sender || waitFor(sender->dispose(), 10s);
        ok = waitFor(receiver.dispose(), 10s) && ok;
        if (client)
            client->close();
        return ok;
    }

    quint16 serverPort = 0;
    WebRtcManager receiver;
    QSignalSpy receiverStates{&receiver, &WebRtcManager::connectionStateChanged};
    QSignalSpy receiverFailures{&receiver, &WebRtcManager::mediaFailed};
    ReceiverSession receiving{BorrowedStream::answeringWith(&receiver)};
    std::unique_ptr<SignalingClient> client;
    std::unique_ptr<SendingConnection> sender;
    std::unique_ptr<QSignalSpy> senderStates;
    std::unique_ptr<QSignalSpy> senderFailures;
};

bool setLoopback(bool up)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                                    QStringLiteral("lo"), up ? u"up"_qs : u"down"_qs});
    return ip.waitForFinished(5000) && ip.exitCode() == 0;
}

} // namespace

class MediaLifecycleTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SignalingServer> server;
    PatternCapture *capture = nullptr; // owned by the engine

    void needOwnNetwork()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(
                qPrintable(u"taking a link down needs a network of the test's own: "_qs + reason));
    }

private Q_SLOTS:
    void initTestCase()
    {
        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear(); // tests never contact an outside address
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        options.audioSink = QStringLiteral("fakesink");
        auto engine = std::make_unique<gstx::GstEngine>(options);
        auto pattern = std::make_unique<PatternCapture>();
        capture = pattern.get();
        engine->setScreenCapture(std::move(pattern));
        rtc::Engine::install(std::move(engine));

        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tls = false;
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY(server->start());
    }

    void cleanupTestCase()
    {
        setLoopback(true);
        if (server)
            server->stop();
        rtc::Engine::install(nullptr);
    }

    // First: the process's first share, with everything it does once (the encoder's choice, the
    // DTLS certificate), and a capture that takes its time to stop.
    void theWindowNeverWaitsWhileAShareStartsAndStops()
    {
        LatenessProbe probe;
        Share share(server->port());
        QVERIFY(share.start());
        const qint64 starting = probe.worst;
        capture->stallOnce->store(true);
        QTest::qWait(100); // the capture's thread is now held
        QVERIFY(share.end());
        QTest::qWait(int(PatternCapture::stallUs / 1000)); // whatever waits for it is over
        qInfo() << "UI thread: worst timer lateness" << starting << "ms while the share started,"
                << probe.worst << "ms over start and stop";
        // Generous (the machine is shared): a blocked UI thread waits for whole seconds here.
        QVERIFY2(probe.worst < 1000, qPrintable(QString::number(probe.worst)));
    }

    void aLostLinkEndsTheMediaOnBothSides()
    {
        needOwnNetwork();
        Share share(server->port());
        QVERIFY(share.start());
        QElapsedTimer down;
        QVERIFY(setLoopback(false));
        down.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            !share.senderFailures->isEmpty() && !share.receiverFailures.isEmpty(), 15000);
        qInfo() << "Media failed" << down.elapsed() << "ms after the link went down";
        QVERIFY(setLoopback(true));
        for (const QSignalSpy *states : {share.senderStates.get(), &share.receiverStates}) {
            const QStringList seen = Share::states(*states);
            QVERIFY2(seen.contains(u"disconnected"_qs), qPrintable(seen.join(u' ')));
        }
        QCOMPARE(share.senderFailures->size(), 1);
        QCOMPARE(share.receiverFailures.size(), 1);
        QCOMPARE(share.senderFailures->at(0).at(0).toString(), u"the media connection was lost"_qs);
        QVERIFY(share.end());
    }

    void aShortBlipIsRiddenOut()
    {
        needOwnNetwork();
        Share share(server->port());
        QVERIFY(share.start());
        QVERIFY(setLoopback(false));
        QTRY_VERIFY_WITH_TIMEOUT(Share::lastState(*share.senderStates) == u"disconnected"_qs &&
                                     Share::lastState(share.receiverStates) == u"disconnected"_qs,
                                 10000);
        QVERIFY(setLoopback(true));
        QTRY_VERIFY_WITH_TIMEOUT(Share::lastState(*share.senderStates) == u"connected"_qs &&
                                     share.receiverConnected(),
                                 10000);
        QTest::qWait(int(WebRtcManager::defaultDisconnectedTimeout.count()) + 1000);
        QVERIFY(share.senderFailures->isEmpty());
        QVERIFY(share.receiverFailures.isEmpty());
        QVERIFY(share.end());
    }

    // Dropped without close() while frames stream through its probes, again and again.
    // Answers an offer of `pc` with a receiving peer connection of the same engine and hands the
    // candidates across once both descriptions are set, so that the link stands and frames stream
    // over it. Null when a step failed.
    static rtc::RTCPeerConnectionPtr connectTo(const rtc::RTCPeerConnectionPtr &pc)
    {
        rtc::RTCPeerConnectionPtr receiver;
        if (!waitFor(rtc::Engine::instance()->createPeerConnection(
                         WebRtcManager::configuration(QString()), rtc::Constraints::object()),
                     10s, &receiver))
            return nullptr;
        struct Relay
        {
            std::weak_ptr<rtc::RTCPeerConnection> to;
            std::vector<rtc::RTCIceCandidate> held;
            bool open = false;
            void pass(const rtc::RTCIceCandidate &c)
            {
                if (auto peer = to.lock())
                    waitFor(peer->addCandidate(c), 5s);
            }
        };
        auto toReceiver = std::make_shared<Relay>(Relay{receiver, {}, false});
        auto toSender = std::make_shared<Relay>(Relay{pc, {}, false});
        for (auto [from, relay] : {std::pair{pc, toReceiver}, std::pair{receiver, toSender}}) {
            from->onIceCandidate = [relay](const rtc::RTCIceCandidate &c) {
                relay->open ? relay->pass(c) : relay->held.push_back(c);
            };
        }
        rtc::RTCSessionDescription offer, answer;
        if (!waitFor(pc->createOffer(rtc::Constraints::object()), 10s, &offer) ||
            !waitFor(pc->setLocalDescription(offer), 10s) ||
            !waitFor(receiver->setRemoteDescription(offer), 10s) ||
            !waitFor(receiver->createAnswer(rtc::Constraints::object()), 10s, &answer) ||
            !waitFor(receiver->setLocalDescription(answer), 10s) ||
            !waitFor(pc->setRemoteDescription(answer), 10s))
            return nullptr;
        for (const auto &relay : {toReceiver, toSender}) {
            relay->open = true;
            for (const auto &c : std::exchange(relay->held, {}))
                relay->pass(c);
        }
        return receiver;
    }

    void aStreamingConnectionDroppedWithoutClose()
    {
        capture->live = false; // frames as fast as they can be made: the probes never rest
        rtc::Engine *engine = rtc::Engine::instance();
        for (int i = 0; i < 8; ++i) {
            rtc::RTCPeerConnectionPtr pc;
            QVERIFY(waitFor(engine->createPeerConnection(WebRtcManager::configuration(QString()),
                                                         rtc::Constraints::object()),
                            10s, &pc));
            rtc::MediaStreamPtr display;
            QVERIFY(
                waitFor(engine->getDisplayMedia(rtc::Constraints{{"video", true}}), 10s, &display));
            std::shared_ptr<rtc::RTCRtpSender> sender;
            const int framesBefore = capture->frames->load();
            QVERIFY(
                waitFor(pc->addTrack(display->getVideoTracks().front(), {display}), 10s, &sender));
            // Nothing is captured before the offer is out (startSending) or the peer has
            // answered; from then on frames flow.
            if (i == 0) {
                QTest::qWait(150);
                QCOMPARE(capture->frames->load(), framesBefore);
            } else if (i == 1) {
                pc->startSending();
                QTRY_VERIFY_WITH_TIMEOUT(capture->frames->load() > framesBefore + 10, 5000);
            }
            rtc::RTCPeerConnectionPtr receiver = connectTo(pc);
            QVERIFY(receiver);
            if (i == 0)
                QTRY_VERIFY_WITH_TIMEOUT(capture->frames->load() > framesBefore + 10, 5000);
            QTest::qWait(150);
            receiver.reset();
            sender.reset();
            display.reset();
            pc.reset(); // the last reference: no close(), no dispose()
            QTest::qWait(50);
        }
        capture->live = true;
        QTest::qWait(1000); // the pipelines are down
    }
};

int main(int argc, char **argv)
{
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    QCoreApplication app(argc, argv);
    MediaLifecycleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_media_lifecycle.moc"
