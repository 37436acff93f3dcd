// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Screen capture on a Wayland desktop, with every piece real: a headless sway showing one colour,
// the ScreenCast portal (xdg-desktop-portal with its wlroots back end, which picks the output by
// itself), PipeWire, and on top the signaling server, a sender's signaling client and two
// WebRtcManagers on loopback. Run by CTest through tests/support/with-wayland-env.sh, which
// starts and stops the desktop.
#include "core/client/signaling_client.h"
#include "core/server/signaling_server.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/restore_token_store.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/capture/portal_screen_capture.h"
#include "core/webrtc/gst/capture/portal_screen_cast.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "support/send_through.h"
#include "support/signal_peer.h"

#include <QImage>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

using namespace std::chrono_literals;
using glimmora::Json;

namespace {

bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour at the centre of the first frame that a PipeWire node delivers, read straight from
// pipewiresrc; invalid when none comes.
QColor centreOfFirstFrame(int fd, quint32 node)
{
    const QByteArray description =
        QByteArrayLiteral("pipewiresrc name=src ! videoconvert ! video/x-raw,format=RGBx ! "
                          "appsink name=sink max-buffers=1 drop=true sync=false");
    GError *error = nullptr;
    gstx::ElementPtr pipeline(gst_parse_launch(description.constData(), &error));
    if (error) {
        qWarning() << "pipeline:" << error->message;
        g_error_free(error);
        return {};
    }
    gstx::ElementPtr source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    gstx::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    g_object_set(source.get(), "fd", fd, "path", QByteArray::number(node).constData(), nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND);
    QColor colour;
    if (sample) {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const auto *row = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) * (info.height / 2);
            const uchar *pixel = row + 4 * (info.width / 2);
            colour = QColor(pixel[0], pixel[1], pixel[2]);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return colour;
}

// Where the engine keeps the portal's grant: in memory, with what the engine was asked for and
// told (the application's store keeps it among the preferences).
struct RecordingTokenStore : rtc::RestoreTokenStore
{
    QString token;
    QStringList handedOut;
    QString restoreToken() const override
    {
        const_cast<RecordingTokenStore *>(this)->handedOut << token;
        return token;
    }
    void setRestoreToken(const QString &newToken) override { token = newToken; }
};

// A sender paired through the real server, the way the sharing flow pairs it, and the receiving
// manager that the receiver screen would make for its offer.
struct Share
{
    Share(quint16 port, const QString &pin)
        : client(QStringLiteral("Wayland"), pin,
                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), std::nullopt),
          renderer(rtc::Engine::instance()->createVideoRenderer())
    {
        sendThrough(sender, client);
        renderer->addVideoSink(&sink);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                         [this](const QVideoFrame &frame) {
                             if (frame.isValid()) {
                                 lastFrame = frame;
                                 ++frames;
                             }
                         });
        QObject::connect(&client, &SignalingClient::paired, &client, [this] { paired = true; });
        QObject::connect(&client, &SignalingClient::messageReceived, &client,
                         [this](const SignalMessage &m) {
                             if (!m.payload())
                                 return;
                             if (m.type() == QLatin1String("answer"))
                                 sender.handleAnswer(*m.payload());
                             else if (m.type() == QLatin1String("ice"))
                                 sender.addCandidate(*m.payload());
                         });
    }

    // Relays what the server passes to the receiver: the offer gets its answer, candidates go to
    // the receiving manager.
    void serveReceiver(SignalPeer &receiver)
    {
        while (!receiver.inbox.empty()) {
            const SignalMessage m = receiver.inbox.front();
            receiver.inbox.pop_front();
            if (m.type() == QLatin1String("offer") && m.payload()) {
                from = m.from().value_or(QString());
                answer(receiver, *m.payload());
            } else if (m.type() == QLatin1String("ice") && m.payload()) {
                // The sender gathers at once; its candidates wait until the receiving manager
                // has a connection to give them to.
                if (answered)
                    receiving.addCandidate(*m.payload());
                else
                    early.push_back(*m.payload());
            }
        }
    }

    QCoro::Task<> answer(SignalPeer &receiver, Json offer)
    {
        const QString to = from;
        auto onCandidate = [&receiver, to](const rtc::RTCIceCandidate &c) {
            receiver.send(SignalMessage(
                QStringLiteral("ice"),
                {.to = to,
                 .payload = Json{{"candidate", c.candidate.value_or(QString()).toStdString()},
                                 {"sdpMid", c.sdpMid ? Json(c.sdpMid->toStdString()) : Json()},
                                 {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}}}));
        };
        auto onRemoteStream = [this](const rtc::MediaStreamPtr &stream) {
            if (renderer->srcObject() != stream)
                renderer->setSrcObject(stream);
        };
        const auto description =
            co_await receiving.handleOffer(std::move(offer), onCandidate, onRemoteStream);
        receiver.send(SignalMessage(QStringLiteral("answer"),
                                    {.to = to,
                                     .payload = Json{{"sdp", description.sdp.toStdString()},
                                                     {"type", description.type.toStdString()}}}));
        answered = true;
        for (const Json &candidate : std::exchange(early, {}))
            co_await receiving.addCandidate(candidate);
    }

    ~Share()
    {
        client.close();
        waitFor(sender.dispose(), 10s);
        waitFor(receiving.dispose(), 10s);
        waitFor(renderer->dispose(), 10s);
    }

    SignalingClient client;
    SendingConnection sender;
    WebRtcManager receiving;
    std::unique_ptr<rtc::VideoRenderer> renderer;
    QVideoSink sink;
    QVideoFrame lastFrame;
    QString from;
    std::vector<Json> early;
    bool answered = false;
    int frames = 0;
    bool paired = false;
};

} // namespace

class WaylandCaptureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QByteArray missing = qgetenv("GLIMMORA_WAYLAND_MISSING"); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the Wayland desktop could not start: ") +
                             QString::fromLocal8Bit(missing)));
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qEnvironmentVariableIsEmpty("GLIMMORA_WAYLAND_COLOR"))
            QSKIP(
                "needs the headless Wayland desktop: run under tests/support/with-wayland-env.sh");
        colour = QColor(QString::fromLatin1(qgetenv("GLIMMORA_WAYLAND_COLOR")));
        QVERIFY(colour.isValid());

        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear(); // tests never contact an outside address
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        options.restoreTokens = tokens;
        rtc::initialize(options);
        if (GstElementFactory *f = gst_element_factory_find("pipewiresrc"))
            gst_object_unref(f);
        else
            QSKIP("GStreamer's PipeWire plug-in (gstreamer1.0-pipewire) is not installed");
    }

    void cleanupTestCase() { rtc::Engine::install(nullptr); }

    // The portal alone: a grant, a PipeWire node that carries what the output shows, and a
    // restore token that a second session accepts.
    void portalGrantsTheOutputAndItsRestoreToken()
    {
        QString token;
        {
            gstx::PortalScreenCast cast;
            gstx::PortalScreenCast::Stream stream;
            QVERIFY(waitFor(cast.start(), 30s, &stream));
            QVERIFY(stream.pipeWire.isValid());
            QVERIFY(stream.nodeId > 0);
            QCOMPARE(stream.size, QSize(1280, 720));
            QVERIFY2(!cast.restoreToken().isEmpty(), "the portal gave no restore token");
            token = cast.restoreToken();
            const QColor seen = centreOfFirstFrame(stream.pipeWire.fileDescriptor(), stream.nodeId);
            QVERIFY2(near(seen, colour), qPrintable(seen.name()));
        }
        // Closing the first session ended its grant; the token still stands for the output.
        gstx::PortalScreenCast again;
        gstx::PortalScreenCast::Stream stream;
        QVERIFY(waitFor(again.start(token), 30s, &stream));
        QVERIFY(stream.nodeId > 0);
        const QColor seen = centreOfFirstFrame(stream.pipeWire.fileDescriptor(), stream.nodeId);
        QVERIFY2(near(seen, colour), qPrintable(seen.name()));
    }

    // The whole sending side on Wayland: the one source entry, the capture through the portal,
    // the picture decoded at a receiving manager, and the grant remembered for the next share.
    void screenArrivesAtTheReceiver()
    {
        std::vector<rtc::DesktopSource> sources;
        QVERIFY(
            waitFor(rtc::Engine::instance()->getDesktopSources({rtc::DesktopSource::Type::Screen}),
                    10s, &sources));
        QCOMPARE(sources.size(), size_t(1));
        QCOMPARE(sources.front().id, gstx::PortalScreenCapture::sourceId);

        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress::LocalHost;
        settings.tls = false;
        settings.stunUrl.clear();
        SignalingServer server(settings);
        QVERIFY(server.start());
        SignalPeer receiver(SignalPeer::url(server.port(), QStringLiteral("receiver")));
        QVERIFY(receiver.waitOpen());
        const QString pin = receiver.readPin();
        QVERIFY(!pin.isEmpty());

        Share share(server.port(), pin);
        waitFor(share.client.open(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(share.paired, 10000);

        QCoro::Task<rtc::MediaStreamPtr> capture =
            share.sender.startScreenCapture({.systemAudio = false, .sourceId = sources.front().id});
        rtc::MediaStreamPtr display;
        QTimer relay;
        QObject::connect(&relay, &QTimer::timeout, &relay, [&] { share.serveReceiver(receiver); });
        relay.start(5);
        QVERIFY(waitFor(std::move(capture), 30s, &display));
        QVERIFY(display && !display->getVideoTracks().empty());
        // The first share had no grant to offer; the one it got is kept for the next share.
        QCOMPARE(tokens->handedOut, QStringList{QString()});
        QVERIFY2(!tokens->token.isEmpty(), "the restore token was not kept");

        QTRY_VERIFY_WITH_TIMEOUT(share.frames >= 3, 30000);
        QCOMPARE(share.renderer->videoSize(), QSize(1280, 720));
        // Seen once in a slow (sanitizer) run: the third frame was all zeros (green once shown),
        // most likely a buffer the compositor had not yet copied its output into. The output's
        // colour must follow within a few frames; an early frame of another colour is reported,
        // not failed on.
        const auto centre = [&] {
            const QImage image = share.lastFrame.toImage().convertToFormat(QImage::Format_RGB32);
            return image.pixelColor(image.width() / 2, image.height() / 2);
        };
        const QColor early = centre();
        if (!near(early, colour))
            qWarning() << "an early frame was" << early.name() << "not the output's"
                       << colour.name();
        QTRY_VERIFY2_WITH_TIMEOUT(near(centre(), colour), qPrintable(centre().name()), 10000);
    }

private:
    QColor colour;
    std::shared_ptr<RecordingTokenStore> tokens = std::make_shared<RecordingTokenStore>();
};

QTEST_MAIN(WaylandCaptureTest)
#include "tst_wayland_capture.moc"
