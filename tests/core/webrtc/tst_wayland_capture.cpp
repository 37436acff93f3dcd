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
#include "core/webrtc/gst/capture/sway_output.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "support/send_through.h"
#include "support/signal_peer.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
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

// What a capture source delivers, read as the encoder would get it: the centre's colour and the
// picture's size of the latest frame.
class SourceProbe
{
public:
    explicit SourceProbe(GstElement *source)
        : _pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))))
    {
        GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
        _sink = gst_element_factory_make("appsink", nullptr);
        gstx::CapsPtr caps(gst_caps_from_string("video/x-raw,format=RGBx"));
        g_object_set(filter, "caps", caps.get(), nullptr);
        g_object_set(_sink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(_pipeline.get()), source, convert, filter, _sink, nullptr);
        gst_element_link_many(source, convert, filter, _sink, nullptr);
        gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING);
    }
    ~SourceProbe() { gst_element_set_state(_pipeline.get(), GST_STATE_NULL); }

    // False when no frame came within a few seconds.
    bool pull()
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), 5 * GST_SECOND);
        if (!sample)
            return false;
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const auto *row = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) * (info.height / 2);
            const uchar *pixel = row + 4 * (info.width / 2);
            centre = QColor(pixel[0], pixel[1], pixel[2]);
            size = QSize(info.width, info.height);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        return true;
    }

    QColor centre;
    QSize size;

private:
    gstx::ElementPtr _pipeline;
    GstElement *_sink;
};

// The output that sway shows a process's window on; empty when it shows none of it.
QString outputOfWindow(const gstx::SwayIpc &sway, qint64 pid)
{
    std::function<bool(const QJsonObject &)> holds = [&](const QJsonObject &node) {
        if (node.value(QStringLiteral("pid")).toInteger() == pid)
            return true;
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
                if (holds(child.toObject()))
                    return true;
            }
        }
        return false;
    };
    for (const QJsonValue &output :
         sway.request(gstx::SwayIpc::GetTree).toObject().value(QStringLiteral("nodes")).toArray()) {
        if (holds(output.toObject()))
            return output.toObject().value(QStringLiteral("name")).toString();
    }
    return {};
}

std::optional<gstx::SwayIpc::Output> swayOutput(const gstx::SwayIpc &sway, const QString &name)
{
    for (const auto &output : sway.outputs()) {
        if (output.name == name)
            return output;
    }
    return std::nullopt;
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

    // On sway the entry that makes a monitor is listed, last, and the engine hands it out when
    // asked for it.
    void swayListsTheEntryThatMakesAMonitor()
    {
        gstx::PortalScreenCapture capture;
        const auto support = capture.virtualScreenSupport();
        QCOMPARE(support.method, rtc::VirtualScreenSupport::Method::Sway);
        QCOMPARE(support.lack, rtc::VirtualScreenSupport::Lack::None);
        const auto screens = capture.screens();
        QCOMPARE(screens.size(), size_t(2));
        QCOMPARE(screens.back().source.type, rtc::DesktopSource::Type::VirtualScreen);
        QCOMPARE(screens.back().source.id, gstx::ScreenCapture::virtualScreenId);
        QVERIFY(screens.back().source.name.isEmpty());

        std::vector<rtc::DesktopSource> sources;
        QVERIFY(waitFor(
            rtc::Engine::instance()->getDesktopSources(
                {rtc::DesktopSource::Type::Screen, rtc::DesktopSource::Type::VirtualScreen}),
            10s, &sources));
        QCOMPARE(sources.size(), size_t(2));
        QCOMPARE(sources.back().id, gstx::ScreenCapture::virtualScreenId);
    }

    // A share makes an output right of the others at the asked size; a window moved onto it is
    // what the capture shows (not the first output's picture); and when the share ends its
    // windows are back where the user sees them.
    void swayOutputIsMadeCapturedAndTakenAway()
    {
        const gstx::SwayIpc sway(gstx::SwayIpc::socketPath());
        const auto first = swayOutput(sway, QStringLiteral("HEADLESS-1"));
        QVERIFY(first && first->active);
        QFile::remove(gstx::SwayOutput::recordPath());
        // The user picks the new output in the portal's chooser.
        QVERIFY(choose(QStringLiteral("made")));

        gstx::PortalScreenCapture capture;
        gstx::Screen screen = capture.screens().back();
        screen.geometry.setSize(QSize(1600, 900));
        gstx::ElementPtr source;
        QVERIFY(waitFor(capture.makeSource(screen, 30), 30s, &source));
        auto *output = dynamic_cast<gstx::SwayOutput *>(gstx::VirtualMonitor::of(source.get()));
        QVERIFY(output);
        QVERIFY(output->created());
        madeOutput = output->name();
        QVERIFY(madeOutput != first->name);
        const QRect expected(first->rect.x() + first->rect.width(), first->rect.y(), 1600, 900);
        const auto made = swayOutput(sway, madeOutput);
        QVERIFY(made && made->active);
        QCOMPARE(made->rect, expected);
        QCOMPARE(output->geometry(), expected);

        // A window of another colour than the first output's, moved onto the new output.
        const QColor green(0, 255, 0);
        QProcess window;
        window.start(QStringLiteral("gst-launch-1.0"),
                     {QStringLiteral("-q"), QStringLiteral("videotestsrc"),
                      QStringLiteral("is-live=true"), QStringLiteral("pattern=solid-color"),
                      QStringLiteral("foreground-color=0xff00ff00"), QStringLiteral("!"),
                      QStringLiteral("video/x-raw,width=320,height=180,framerate=30/1"),
                      QStringLiteral("!"), QStringLiteral("waylandsink")});
        QVERIFY(window.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            window.kill();
            window.waitForFinished(10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!outputOfWindow(sway, window.processId()).isEmpty(), 10000);
        sway.command(QStringLiteral("[pid=%1] move container to output %2")
                         .arg(window.processId())
                         .arg(madeOutput));
        QTRY_COMPARE_WITH_TIMEOUT(outputOfWindow(sway, window.processId()), madeOutput, 10000);

        {
            SourceProbe probe(source.get());
            QTRY_VERIFY2_WITH_TIMEOUT(probe.pull() && near(probe.centre, green),
                                      qPrintable(probe.centre.name()), 15000);
            QVERIFY(!near(probe.centre, colour));
            QCOMPARE(probe.size, QSize(1600, 900));

            // The stream cannot follow a new size of the output (see SwayOutput::resize): the
            // output keeps its size, and the picture goes on.
            QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, output->resize(QSize(1280, 720)));
            QCOMPARE(swayOutput(sway, madeOutput)->rect, expected);
            QCOMPARE(output->geometry(), expected);
            QVERIFY(probe.pull());
            QCOMPARE(probe.size, QSize(1600, 900));
        }
        source.reset(); // the share ends

        // Turned off, or where sway cannot (1.7), parked out of the pointer's reach; either way
        // the window is back on the first output.
        QTRY_COMPARE_WITH_TIMEOUT(outputOfWindow(sway, window.processId()), first->name, 10000);
        const auto after = swayOutput(sway, madeOutput);
        QVERIFY(after);
        if (after->active) {
            QVERIFY2(after->rect.x() > first->rect.x() + first->rect.width(),
                     "the output still touches the first one");
            // Nor does switching to a numbered workspace lead there.
            QStringList parked;
            for (const QJsonValue &workspace :
                 sway.request(gstx::SwayIpc::GetWorkspaces).toArray()) {
                if (workspace[QStringLiteral("output")].toString() == madeOutput)
                    parked << workspace[QStringLiteral("name")].toString();
            }
            QCOMPARE(parked, QStringList{QStringLiteral("TV")});
        }
    }

    // The next share takes the same output again rather than making one more, back beside the
    // others at the size now asked; the portal's grant of it from the first share stands, so the
    // chooser is not asked again (were it asked, it would answer with the first output).
    void nextShareTakesTheSameOutputAgain()
    {
        if (madeOutput.isEmpty())
            QSKIP("no output was made before");
        const gstx::SwayIpc sway(gstx::SwayIpc::socketPath());
        const size_t outputs = sway.outputs().size();
        QVERIFY(choose(QStringLiteral("HEADLESS-1")));

        gstx::PortalScreenCapture capture;
        gstx::Screen screen = capture.screens().back();
        screen.geometry.setSize(QSize(1024, 576));
        gstx::ElementPtr source;
        QVERIFY(waitFor(capture.makeSource(screen, 30), 30s, &source));
        auto *output = dynamic_cast<gstx::SwayOutput *>(gstx::VirtualMonitor::of(source.get()));
        QVERIFY(output);
        QCOMPARE(output->name(), madeOutput);
        QVERIFY(!output->created());
        QVERIFY(!output->restoreToken().isEmpty());
        QCOMPARE(sway.outputs().size(), outputs);
        const auto first = swayOutput(sway, QStringLiteral("HEADLESS-1"));
        const auto made = swayOutput(sway, madeOutput);
        QVERIFY(first && made && made->active);
        QCOMPARE(made->rect,
                 QRect(first->rect.x() + first->rect.width(), first->rect.y(), 1024, 576));

        SourceProbe probe(source.get());
        QVERIFY2(probe.pull(), "no picture from the output taken again");
        QCOMPARE(probe.size, QSize(1024, 576)); // not the first output's 1280x720
    }

private:
    // What the portal's chooser takes next (see with-wayland-env.sh).
    static bool choose(const QString &output)
    {
        QFile file(qEnvironmentVariable("GLIMMORA_WAYLAND_CHOICE"));
        return file.open(QIODevice::WriteOnly) && file.write(output.toUtf8() + '\n') > 0;
    }

    QString madeOutput;
    QColor colour;
    std::shared_ptr<RecordingTokenStore> tokens = std::make_shared<RecordingTokenStore>();
};

QTEST_MAIN(WaylandCaptureTest)
#include "tst_wayland_capture.moc"
