// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Up to four senders into one receiver window: the real UI (the grid of tiles), the real engine,
// and the project's test sender in one process per sender on loopback. By default the senders
// replay a recording of the stamped test picture made once for the mode (no capture, no encoder),
// so that four 1080p senders cost almost nothing and the receiver's own limit shows; --source
// encode makes them capture and encode live instead. Prints, per tile, the frames that reached
// its view and the window frames that presented a new one, the delay the UI path adds (from the
// renderer handing a decoded frame to the views to the end of the scene graph's frame that drew
// it), the same from the decoded frame leaving the receiving chain (so that the copy into a
// QVideoFrame, or a GL view's upload, counts too), the window's frame rate and the CPU of the
// receiver and of the senders. The tiles draw as the application would here (GStreamer's GL item
// where there is one); GLIMMORA_VIDEO_VIEW=sink makes them use VideoOutput instead.
//   glimmora-bench-receiver-grid [--senders 4] [--width 1920] [--height 1080] [--fps 30]
//                                [--seconds 20] [--source replay|encode] [--smoke]
// Run it under scripts/with-test-env.sh (a display is needed). It asserts nothing about time.
#include "command_line.h"
#include "core/webrtc/engine/engine.h"
#include "cpu_usage.h"
#include "event_wait.h"
#include "host_window.h"
#include "result_table.h"
#include "statistics.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"

#include <QCommandLineParser>
#include <chrono>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <sys/prctl.h>
#include <csignal>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using bench::figure;
using namespace std::chrono_literals;

namespace {

struct TileStats
{
    int handed = 0;           // frames the renderer handed to the views
    int presented = 0;        // window frames that drew a new frame of this tile
    qint64 pendingSince = -1; // ns: oldest frame handed and not yet taken by the scene graph
    qint64 syncedSince = -1;  // ns: that frame, taken into the frame being rendered
    // The same frames' decode times (steady clock, ns; 0: not known).
    qint64 pendingDecodedAt = 0;
    qint64 syncedDecodedAt = 0;
    std::vector<double> delaysMs;
    std::vector<double> fromDecodeMs;
};

} // namespace

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    bench::CommandLine parser;
    const auto sendersOption = parser.option("senders", "Senders, 1 to 4.", "4");
    const auto widthOption = parser.option("width", "Picture width.", "1920");
    const auto heightOption = parser.option("height", "Picture height.", "1080");
    const auto fpsOption = parser.option("fps", "Frames per second.", "30");
    const auto secondsOption = parser.option("seconds", "Measured seconds.", "20");
    const auto sourceOption =
        parser.option("source", "replay (a recording sent in a loop) or encode (live x264).",
                      "replay");
    const QCommandLineOption smokeOption(
        u"smoke"_qs, u"Two replaying 640x360 senders for 2 s, for CI (exit code only)."_qs);
    parser.addOption(smokeOption);
    parser.process(app);
    const bool smoke = parser.isSet(smokeOption);
    const int senders = smoke ? 2 : std::clamp(parser.value(sendersOption).toInt(), 1, 4);
    const int width = smoke ? 640 : parser.value(widthOption).toInt();
    const int height = smoke ? 360 : parser.value(heightOption).toInt();
    const int fps = parser.value(fpsOption).toInt();
    const int seconds = smoke ? 2 : parser.value(secondsOption).toInt();
    const bool replay = smoke || parser.value(sourceOption) != QLatin1String("encode");
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // 77: CTest's skip code for the smoke test.
        std::fprintf(stderr, "receiver-grid: SKIP: needs an X display (scripts/with-test-env.sh)\n");
        return 77;
    }

    // One recording for every sender, made before anything is measured.
    QTemporaryDir scratch;
    const QString recording = scratch.filePath(u"stream.h264"_qs);
    if (replay) {
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedChannels);
        recorder.start(QStringLiteral(GLIMMORA_TEST_SENDER),
                       {u"--record"_qs, recording, u"--width"_qs, QString::number(width),
                        u"--height"_qs, QString::number(height), u"--fps"_qs,
                        QString::number(fps), u"--bitrate"_qs, u"6000"_qs});
        if (!recorder.waitForFinished(180000) || recorder.exitCode() != 0) {
            std::fprintf(stderr, "receiver-grid: the recording could not be made\n");
            return 1;
        }
    }

    rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
    options.stunServer.clear();
    options.localAddresses = {u"127.0.0.1"_qs}; // the senders are on loopback
    rtc::initialize(options);
    auto &settings = ReceiverViewState::defaultSettings();
    settings.server.port = 0;
    settings.server.stunUrl.clear();
    settings.discovery.target = QHostAddress::LocalHost;
    settings.discovery.port = 0;

    HostWindow::chooseRenderLoop();
    auto windowOwner = std::make_unique<HostWindow>();
    HostWindow &window = *windowOwner;
    if (!window.createUi())
        return 1;
    window.show();

    ReceiverViewState *receiver = nullptr;
    bench::waitUntil(
        [&] {
            receiver = window.rootObject()->findChild<ReceiverViewState *>();
            return receiver && receiver->pin() != QLatin1String("------");
        },
        15s);
    if (!receiver || receiver->pin() == QLatin1String("------")) {
        std::fprintf(stderr, "receiver-grid: the receiver did not start\n");
        return 1;
    }

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < senders; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QStringList arguments{u"--host"_qs,        u"127.0.0.1"_qs,
                              u"--port"_qs,        QString::number(receiver->server()->port()),
                              u"--pin"_qs,         receiver->pin(),
                              u"--width"_qs,       QString::number(width),
                              u"--height"_qs,      QString::number(height),
                              u"--fps"_qs,         QString::number(fps),
                              u"--ice-address"_qs, u"127.0.0.1"_qs,
                              u"--no-audio"_qs};
        if (replay)
            arguments << u"--replay"_qs << recording;
        process->start(QStringLiteral(GLIMMORA_TEST_SENDER), arguments);
        processes.push_back(std::move(process));
    }
    auto allShowing = [&] {
        if (receiver->tiles()->rowCount() < senders)
            return false;
        for (int i = 0; i < senders; ++i)
            if (receiver->tiles()->tileAt(i)->renderer()->videoSize().isEmpty())
                return false;
        return true;
    };
    if (!bench::waitUntil(allShowing, 60s)) {
        std::fprintf(stderr, "receiver-grid: only %d of %d senders showed a picture\n",
                     receiver->tiles()->rowCount(), senders);
        return 1;
    }
    // Let the encoders and the bandwidth estimates settle.
    bench::pause(smoke ? 1s : 3s);

    QElapsedTimer clock;
    clock.start();
    std::vector<TileStats> stats(static_cast<size_t>(senders));
    QMutex mutex; // the scene graph may render on its own thread
    std::vector<QMetaObject::Connection> connections;
    for (int i = 0; i < senders; ++i) {
        rtc::VideoRenderer *renderer = receiver->tiles()->tileAt(i)->renderer();
        connections.push_back(QObject::connect(renderer, &rtc::VideoRenderer::frameRendered,
                                               &window,
                                               [&stats, &clock, &mutex, i](qint64 decodedAt) {
                                                   QMutexLocker lock(&mutex);
                                                   auto &s = stats[size_t(i)];
                                                   ++s.handed;
                                                   if (s.pendingSince >= 0)
                                                       return;
                                                   s.pendingSince = clock.nsecsElapsed();
                                                   s.pendingDecodedAt = decodedAt;
                                               }));
    }
    int windowFrames = 0;
    // What the scene graph took at its synchronisation is on screen when that frame is swapped.
    // Both signals come on the render thread; the clock is read there.
    connections.push_back(QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [&] {
            QMutexLocker lock(&mutex);
            for (auto &s : stats)
                if (s.syncedSince < 0) {
                    s.syncedSince = std::exchange(s.pendingSince, -1);
                    s.syncedDecodedAt = std::exchange(s.pendingDecodedAt, 0);
                }
        },
        Qt::DirectConnection));
    connections.push_back(QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 steadyNow = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            QMutexLocker lock(&mutex);
            ++windowFrames;
            for (auto &s : stats) {
                if (s.syncedSince < 0)
                    continue;
                ++s.presented;
                s.delaysMs.push_back(double(now - s.syncedSince) / 1e6);
                if (s.syncedDecodedAt > 0)
                    s.fromDecodeMs.push_back(double(steadyNow - s.syncedDecodedAt) / 1e6);
                s.syncedSince = -1;
            }
        },
        Qt::DirectConnection));

    bench::CpuMeter cpu;
    std::vector<bench::CpuMeter> senderCpu;
    for (const auto &process : processes)
        senderCpu.emplace_back(process->processId());
    cpu.start();
    for (auto &meter : senderCpu)
        meter.start();
    bench::pause(std::chrono::seconds(seconds));
    const double wall = cpu.wallSeconds();
    const double receiverCpu = cpu.percent();
    double sendersCpu = 0;
    for (const auto &meter : senderCpu)
        sendersCpu += std::max(0.0, meter.percent());
    for (const auto &c : connections)
        QObject::disconnect(c);
    QMutexLocker lock(&mutex);

    std::printf("\nreceiver-grid: %d %s senders at %dx%d@%d fps, %.1f s measured\n\n", senders,
                replay ? "replaying" : "encoding", width, height, fps, wall);
    bench::ResultTable table;
    QStringList columns;
    QStringList sizes, handed, presented, median, p95, max, decodedMedian, decodedP95;
    for (int i = 0; i < senders; ++i) {
        const auto &s = stats[size_t(i)];
        const QSize size = receiver->tiles()->tileAt(i)->renderer()->videoSize();
        columns << QStringLiteral("tile %1").arg(i + 1);
        sizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        handed << figure(s.handed / wall);
        presented << figure(s.presented / wall);
        const auto summary = bench::summarize(s.delaysMs);
        median << (summary.count ? figure(summary.median) : u"-"_qs);
        p95 << (summary.count ? figure(summary.p95) : u"-"_qs);
        max << (summary.count ? figure(summary.max) : u"-"_qs);
        const auto fromDecode = bench::summarize(s.fromDecodeMs);
        decodedMedian << (fromDecode.count ? figure(fromDecode.median) : u"-"_qs);
        decodedP95 << (fromDecode.count ? figure(fromDecode.p95) : u"-"_qs);
    }
    table.setColumns(columns);
    table.addRow(u"frame size"_qs, sizes);
    table.addRow(u"fps handed to the view"_qs, handed);
    table.addRow(u"fps presented"_qs, presented);
    table.addRow(u"UI delay median (ms)"_qs, median);
    table.addRow(u"UI delay p95 (ms)"_qs, p95);
    table.addRow(u"UI delay max (ms)"_qs, max);
    table.addRow(u"decoded to glass median (ms)"_qs, decodedMedian);
    table.addRow(u"decoded to glass p95 (ms)"_qs, decodedP95);
    table.print();
    std::printf("\nwindow: %d frames, %.1f fps\n", windowFrames, windowFrames / wall);
    std::printf("receiver CPU: %s %% of one core; senders' CPU together: %s %%\n",
                qPrintable(figure(receiverCpu, 0)), qPrintable(figure(sendersCpu, 0)));
    std::printf("UI delay: from the renderer handing a frame to the views to the end of the swap "
                "of the window frame whose synchronisation took it. Decoded to glass: from the "
                "decoded frame leaving the receiving chain (before the copy to Qt or the GL "
                "upload) to the same swap.\n");
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.2f %.2f %.2f on %d cores.\n", load[0], load[1],
                    load[2], QThread::idealThreadCount());
    std::fflush(stdout);

    lock.unlock();
    for (auto &process : processes) {
        process->terminate();
        process->waitForFinished(5000);
    }
    // The window (and its tiles' connections) before the engine, and both before the
    // application object: torn down at exit in another order they crash.
    windowOwner.reset();
    rtc::Engine::install(nullptr);
    // A tile that never presented a frame means the picture path is broken.
    for (const auto &s : stats) {
        if (s.presented == 0)
            return 1;
    }
    return 0;
}
