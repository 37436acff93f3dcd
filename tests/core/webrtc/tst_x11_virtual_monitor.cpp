// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The TV's monitor on X11, on an X server of the test's own that has room to grow (Xvfb with a
// 3840×1080 frame buffer, shrunk to one 1920×1080 output first, as a desktop with one monitor
// is): the monitor is made beside the screen at the asked size and read back through RandR, a
// window on it is what is captured, it follows a new size, it is gone with its capture, and what
// a killed sender left is removed at the next start. Then the whole share: the receiver's screen
// size in its answer, and the window on the monitor on the receiver's screen.
#include "core/server/signaling_server.h"
#include "core/session/receiver_session.h"
#include "core/session/sharing_session.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/gst/capture/x11_screen_capture.h"
#include "core/webrtc/gst/capture/x11_virtual_monitor.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/borrowed_stream.h"
#include "support/coro_wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <csignal>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

using namespace std::chrono_literals;
using Method = rtc::VirtualScreenSupport::Method;
using Lack = rtc::VirtualScreenSupport::Lack;

namespace {

constexpr int kWait = 20000; // ms; generous for a shared machine, never reached when things work
constexpr uint32_t green = 0x00ff00;

struct XMonitor
{
    QString name;
    QRect geometry;
};

// A connection of the test's own to the X server, to read back what the code under test did.
class XProbe
{
public:
    explicit XProbe(const QByteArray &display)
    {
        _c = xcb_connect(display.constData(), nullptr);
        if (!xcb_connection_has_error(_c))
            _screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
    }
    ~XProbe() { xcb_disconnect(_c); }
    bool ok() const { return _screen; }

    QSize screenSize() const
    {
        auto *reply = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, _screen->root), nullptr);
        const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
        free(reply);
        return size;
    }

    QList<XMonitor> monitors() const
    {
        QList<XMonitor> result;
        auto *reply =
            xcb_randr_get_monitors_reply(_c, xcb_randr_get_monitors(_c, _screen->root, 1), nullptr);
        if (!reply)
            return result;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            auto *name = xcb_get_atom_name_reply(_c, xcb_get_atom_name(_c, it.data->name), nullptr);
            result.push_back({name ? QString::fromLatin1(xcb_get_atom_name_name(name),
                                                         xcb_get_atom_name_name_length(name))
                                   : QString(),
                              QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
            free(name);
        }
        free(reply);
        return result;
    }

    std::optional<QRect> tvMonitor() const
    {
        for (const XMonitor &m : monitors()) {
            if (m.name.toLatin1() == gstx::X11VirtualMonitor::monitorName)
                return m.geometry;
        }
        return std::nullopt;
    }

    // A plain window of one colour, as a program's window moved onto the monitor would be.
    xcb_window_t showWindow(QRect area, uint32_t colour)
    {
        const xcb_window_t window = xcb_generate_id(_c);
        const uint32_t values[] = {colour, 1}; // background pixel, override redirect
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, window, _screen->root, int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, _screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(_c, window);
        xcb_aux_sync();
        return window;
    }

    void destroyWindow(xcb_window_t window)
    {
        xcb_destroy_window(_c, window);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr)); }

    xcb_connection_t *_c = nullptr;
    xcb_screen_t *_screen = nullptr;
};

// The capture under test, running into an appsink that keeps the last frame.
class CaptureRun
{
public:
    explicit CaptureRun(gstx::ElementPtr source) : _source(std::move(source))
    {
        _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
        _sink = gst_element_factory_make("appsink", nullptr);
        gstx::CapsPtr caps(gst_caps_from_string("video/x-raw,format=BGRx"));
        g_object_set(_sink, "caps", caps.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE,
                     nullptr);
        // The pipeline takes a reference of its own to the source, which this run also keeps.
        gst_bin_add_many(GST_BIN(_pipeline.get()), _source.get(), convert, _sink, nullptr);
        gst_element_link_many(_source.get(), convert, _sink, nullptr);
        gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING);
    }
    ~CaptureRun() { stop(); }

    void stop()
    {
        if (_pipeline)
            gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        _pipeline.reset();
        _source.reset();
    }

    GstElement *source() const { return _source.get(); }

    // A frame captured now: its size and the colour at its centre.
    std::optional<std::pair<QSize, uint32_t>> frame()
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), GST_SECOND);
        if (!sample)
            return std::nullopt;
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        const auto *row = map.data + (info.height / 2) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        const auto *pixel = row + (info.width / 2) * 4;
        const uint32_t colour = uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
        return std::make_pair(QSize(info.width, info.height), colour);
    }

    bool shows(QSize size, uint32_t colour)
    {
        std::optional<std::pair<QSize, uint32_t>> seen;
        const bool shown = QTest::qWaitFor(
            [&] {
                seen = frame();
                return seen && seen->first == size && seen->second == colour;
            },
            kWait);
        if (!shown && seen) {
            qWarning("The capture showed %dx%d, %06x at its centre", seen->first.width(),
                     seen->first.height(), seen->second);
        } else if (!shown) {
            qWarning("The capture showed no frame");
        }
        return shown;
    }

private:
    gstx::ElementPtr _source;
    gstx::ElementPtr _pipeline;
    GstElement *_sink = nullptr;
};

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class X11VirtualMonitorTest : public QObject
{
    Q_OBJECT

    QProcess xvfb;
    QByteArray display;
    QByteArray testEnvDisplay; // the run's shared X server, which has no room to grow
    std::unique_ptr<XProbe> x;

    gstx::Screen virtualEntry(QSize size)
    {
        gstx::Screen entry;
        entry.source.id = gstx::ScreenCapture::virtualScreenId;
        entry.source.type = rtc::DesktopSource::Type::VirtualScreen;
        entry.geometry = QRect(QPoint(), size);
        return entry;
    }

    gstx::ElementPtr makeMonitor(gstx::X11ScreenCapture &capture, QSize size)
    {
        gstx::ElementPtr made;
        std::exception_ptr failure;
        // X11's capture is made without waiting on anything: done when the call returns.
        [](gstx::X11ScreenCapture &capture, gstx::Screen entry, gstx::ElementPtr &made,
           std::exception_ptr &failure) -> QCoro::Task<> {
            try {
                made = co_await capture.makeSource(entry, 30);
            } catch (const std::exception &e) {
                qInfo("The monitor was not made: %s", e.what());
                failure = std::current_exception();
            }
        }(capture, virtualEntry(size), made, failure);
        if (failure)
            std::rethrow_exception(failure);
        return made;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xrandr = QStandardPaths::findExecutable(QStringLiteral("xrandr"));
        if (server.isEmpty() || xrandr.isEmpty())
            QSKIP("needs Xvfb and xrandr (packages xvfb and x11-xserver-utils)");
        testEnvDisplay = qgetenv("DISPLAY");
        // A display number nobody uses, and a server that keeps its state between clients.
        for (int n = 140; n < 200 && display.isEmpty(); ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            // Gone with the test, even when it crashes.
            xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
            xvfb.start(server, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("3840x1080x24"),
                                QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
            if (QTest::qWaitFor(
                    [n] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); },
                    10000))
                display = ":" + QByteArray::number(n);
        }
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        QVERIFY(QTest::qWaitFor([this] { return XProbe(display).ok(); }, 10000));
        // One 1920×1080 monitor on a screen that can grow to 3840 wide.
        const QString d = QString::fromLatin1(display);
        QVERIFY(run(xrandr,
                    {u"-d"_qs, d, u"--newmode"_qs, u"1920x1080"_qs, u"0"_qs, u"1920"_qs, u"1920"_qs,
                     u"1920"_qs, u"1920"_qs, u"1080"_qs, u"1080"_qs, u"1080"_qs, u"1080"_qs}));
        QVERIFY(run(xrandr, {u"-d"_qs, d, u"--addmode"_qs, u"screen"_qs, u"1920x1080"_qs}));
        QVERIFY(run(xrandr, {u"-d"_qs, d, u"--output"_qs, u"screen"_qs, u"--mode"_qs,
                             u"1920x1080"_qs, u"--fb"_qs, u"1920x1080"_qs}));
        x = std::make_unique<XProbe>(display);
        QCOMPARE(x->screenSize(), QSize(1920, 1080));
        QCOMPARE(x->monitors().size(), 1);

        // The engine captures this server, as it would the desktop it runs on.
        qputenv("DISPLAY", display);
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_CURRENT_DESKTOP");
        rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
        options.stunServer.clear();
        options.localAddresses = {u"127.0.0.1"_qs};
        options.audioSink = u"fakesink"_qs;
        rtc::initialize(options);
    }

    void cleanupTestCase()
    {
        rtc::Engine::install(nullptr);
        x.reset();
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }

    void init()
    {
        // Every case starts from the desktop of one monitor.
        QTRY_VERIFY_WITH_TIMEOUT(!x->tvMonitor(), kWait);
        // Removed off the main thread, where the capture is let go: the screen follows.
        QTRY_COMPARE_WITH_TIMEOUT(x->screenSize(), QSize(1920, 1080), kWait);
    }

    void supportFollowsTheDesktop()
    {
        QCOMPARE(gstx::X11VirtualMonitor::support(display).method, Method::X11);
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        const auto gnome = gstx::X11VirtualMonitor::support(display);
        qunsetenv("XDG_CURRENT_DESKTOP");
        QCOMPARE(gnome.method, Method::None);
        QCOMPARE(gnome.lack, Lack::GnomeX11);
        // The run's shared server is exactly as large as its frame buffer.
        if (!testEnvDisplay.isEmpty()) {
            const auto full = gstx::X11VirtualMonitor::support(testEnvDisplay);
            QCOMPARE(full.method, Method::None);
            QCOMPARE(full.lack, Lack::ScreenCannotGrow);
        }
        QCOMPARE(gstx::X11VirtualMonitor::support(":199").lack, Lack::NoDisplay);

        // The entry comes last in the list, where it can be made, and has no name of its own.
        gstx::X11ScreenCapture capture(display);
        const auto screens = capture.screens();
        QCOMPARE(screens.size(), size_t(2));
        QCOMPARE(screens.front().geometry, QRect(0, 0, 1920, 1080));
        QCOMPARE(screens.back().source.id, gstx::ScreenCapture::virtualScreenId);
        QCOMPARE(screens.back().source.type, rtc::DesktopSource::Type::VirtualScreen);
        QVERIFY(screens.back().source.name.isEmpty());
    }

    void monitorIsMadeBesideTheScreenFollowsItsSizeAndGoes()
    {
        gstx::X11ScreenCapture capture(display);
        CaptureRun run(makeMonitor(capture, {1280, 720}));
        QVERIFY(run.source());
        QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1280, 720));
        QCOMPARE(x->screenSize(), QSize(3200, 1080));
        // The list names it only as the entry that makes it.
        const auto screens = capture.screens();
        QCOMPARE(screens.size(), size_t(2));
        QCOMPARE(screens.front().geometry, QRect(0, 0, 1920, 1080));

        // A window moved onto it is what is captured: the main screen (black) is not.
        const xcb_window_t window = x->showWindow(QRect(1920, 0, 1600, 900), green);
        QVERIFY(run.shows({1280, 720}, green));

        // Not while it is shared: a new size waits for the next capture, and nothing changes.
        auto *monitor = gstx::VirtualMonitor::of(run.source());
        QVERIFY(monitor);
        monitor->resize({1280, 720}); // the size it has
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, monitor->resize({1600, 900}));
        QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1280, 720));
        QVERIFY(run.shows({1280, 720}, green));

        // A second capture of this process (a resumed share) gets the same monitor, at the size
        // asked then; the first one goes on reading its own area, which the screen still holds.
        {
            CaptureRun again(makeMonitor(capture, {1600, 900}));
            QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1600, 900));
            QCOMPARE(x->screenSize(), QSize(3520, 1080));
            QCOMPARE(x->monitors().size(), 2);
            QVERIFY(again.shows({1600, 900}, green));
            QVERIFY(run.shows({1280, 720}, green));
            // Larger than the server allows: refused, and nothing changes.
            QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, makeMonitor(capture, {2560, 1080}));
            QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1600, 900));
        }
        QVERIFY(x->tvMonitor()); // the first capture still shows it

        // Gone with its last capture, and the screen back at its size.
        run.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!x->tvMonitor(), kWait);
        // Removed off the main thread, where the capture is let go: the screen follows.
        QTRY_COMPARE_WITH_TIMEOUT(x->screenSize(), QSize(1920, 1080), kWait);
        x->destroyWindow(window);
    }

    void aKilledSendersMonitorIsRemovedAtTheNextStart()
    {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(),
                     {u"--hold-monitor"_qs, QString::fromLatin1(display)});
        QVERIFY(holder.waitForReadyRead(kWait));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
        QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1920, 1080));

        // Another program's monitor, while it runs, is left alone; and this one cannot make one.
        QVERIFY(!gstx::X11VirtualMonitor::cleanUp(display));
        gstx::X11ScreenCapture busy(display);
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, makeMonitor(busy, {1280, 720}));
        QVERIFY(x->tvMonitor());

        holder.kill();
        QVERIFY(holder.waitForFinished(kWait));
        QVERIFY(x->tvMonitor()); // a killed process removes nothing itself
        QCOMPARE(x->screenSize(), QSize(3840, 1080));

        // The next start lists the screens, and finds the leftover first.
        gstx::X11ScreenCapture next(display);
        const auto screens = next.screens();
        QVERIFY(!x->tvMonitor());
        QCOMPARE(x->screenSize(), QSize(1920, 1080));
        QCOMPARE(screens.size(), size_t(2));
        QCOMPARE(screens.front().geometry, QRect(0, 0, 1920, 1080));
    }

    // The whole share, as the application runs it: the receiver tells its screen's size in its
    // answer, the sender's monitor takes it, and what is on the monitor is on the receiver.
    void theReceiverGetsTheMonitorAtItsScreenSize()
    {
        QTemporaryDir tls;
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.stunUrl.clear();
        settings.tlsDirectory = tls.path();
        SignalingServer server(settings);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        auto renderer = rtc::Engine::instance()->createVideoRenderer();
        QVideoSink sink;
        renderer->addVideoSink(&sink);
        QVideoFrame last;
        connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&](const QVideoFrame &frame) {
            if (frame.isValid())
                last = frame;
        });
        WebRtcManager receiving;
        ReceiverSession receiver(BorrowedStream::answeringWith(&receiving, renderer.get()));
        receiver.setScreenSize({1280, 720});
        receiver.open(server.port());
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.pin().isEmpty(), kWait);

        const xcb_window_t window = x->showWindow(QRect(1920, 0, 1920, 1080), green);
        SharingSession::Request request;
        request.address = u"127.0.0.1:"_qs + QString::number(server.port());
        request.name = u"Ofis PC"_qs;
        request.pin = receiver.pin();
        request.uri = QUrl(u"http://"_qs + request.address);
        // The first share makes the monitor at the default size; the receiver tells its own in
        // its answer, for the next share.
        QSize told;
        QSize asked;
        auto choice = [&asked] {
            return CaptureRequest{.systemAudio = false,
                                  .sourceId = gstx::ScreenCapture::virtualScreenId,
                                  .screenSize = asked};
        };
        auto sharing = std::make_unique<SharingSession>(request, choice);
        connect(sharing.get(), &SharingSession::receiverScreenTold, this,
                [&](QSize size) { told = size; });
        sharing->start();
        QTRY_COMPARE_WITH_TIMEOUT(sharing->state(), SharingSession::State::Live, kWait);
        QCOMPARE(told, QSize(1280, 720));
        QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1920, 1080));
        auto centre = [&] {
            const QImage image = last.toImage();
            return image.isNull() ? QColor() : image.pixelColor(image.rect().center());
        };
        QTRY_VERIFY_WITH_TIMEOUT(last.isValid() && last.size() == QSize(1920, 1080) &&
                                     centre().green() > 200 && centre().red() < 60,
                                 kWait);
        sharing->stop();
        sharing.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!x->tvMonitor(), kWait);

        // The next share asks for the size the receiver told: the TV gets its own.
        asked = told;
        request.pin = receiver.pin(); // as the screen shows it now
        sharing = std::make_unique<SharingSession>(request, choice);
        sharing->start();
        QTRY_COMPARE_WITH_TIMEOUT(sharing->state(), SharingSession::State::Live, kWait);
        QCOMPARE(x->tvMonitor(), QRect(1920, 0, 1280, 720));
        QTRY_VERIFY_WITH_TIMEOUT(last.isValid() && last.size() == QSize(1280, 720) &&
                                     centre().green() > 200 && centre().red() < 60,
                                 kWait);

        // The share ends: the monitor goes, the screen is as before.
        sharing->stop();
        sharing.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!x->tvMonitor(), kWait);
        // Removed off the main thread, where the capture is let go: the screen follows.
        QTRY_COMPARE_WITH_TIMEOUT(x->screenSize(), QSize(1920, 1080), kWait);
        x->destroyWindow(window);
        QVERIFY(waitFor(receiver.close(), 10s));
        QVERIFY(waitFor(receiving.dispose(), 10s));
        QVERIFY(waitFor(renderer->dispose(), 10s));
    }
};

int main(int argc, char **argv)
{
    // The sender that gets killed: it makes the monitor, says so, and waits.
    if (argc == 3 && qstrcmp(argv[1], "--hold-monitor") == 0) {
        gst_init(nullptr, nullptr);
        auto monitor = gstx::X11VirtualMonitor::make(argv[2], {1920, 1080});
        printf("ready\n");
        fflush(stdout);
        pause();
        return 0;
    }
    QGuiApplication app(argc, argv);
    X11VirtualMonitorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_virtual_monitor.moc"
