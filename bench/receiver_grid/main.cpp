// Four senders into one receiver window: the real UI (the grid of four tiles), the real engine,
// and the project's test sender in four processes on loopback. Prints, per tile, the frames that
// reached its view and the frames presented while it had a new one, the receiver's CPU use, and
// the delay the UI path adds: from the renderer handing a decoded frame to the views
// (renderer -> QVideoSink) to the end of the scene graph's next frame that drew it.
//   glimmora-bench-receiver-grid [--senders 4] [--width 1920] [--height 1080] [--fps 30]
//                                [--seconds 20]
// Run it under scripts/with-test-env.sh (a display is needed). It asserts nothing about time.
#include "core/webrtc/engine/engine.h"
#include "host_window.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::clamp(p, 0.0, 1.0) * double(values.size() - 1))];
}

struct TileStats
{
    int handed = 0;           // frames the renderer handed to the views
    int presented = 0;        // window frames that drew a new frame of this tile
    qint64 pendingSince = -1; // ns: oldest frame handed and not yet taken by the scene graph
    qint64 syncedSince = -1;  // ns: that frame, taken into the frame being rendered
    std::vector<double> delaysMs;
};

} // namespace

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    auto option = [&](const char *name, const char *fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), u"value"_qs,
                             QString::fromLatin1(fallback));
        parser.addOption(o);
        return o;
    };
    const auto sendersOption = option("senders", "4");
    const auto widthOption = option("width", "1920");
    const auto heightOption = option("height", "1080");
    const auto fpsOption = option("fps", "30");
    const auto secondsOption = option("seconds", "20");
    parser.process(app);
    const int senders = parser.value(sendersOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();

    rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
    options.stunServer.clear();
    options.localAddresses = {u"127.0.0.1"_qs}; // the senders are on loopback
    rtc::initialize(options);
    auto &settings = ReceiverViewState::defaultSettings();
    settings.server.port = 0;
    settings.server.stunUrl.clear();
    settings.discovery.target = QHostAddress::LocalHost;
    settings.discovery.port = 0;

    HostWindow window;
    if (!window.createUi())
        return 1;
    window.show();

    ReceiverViewState *receiver = nullptr;
    QElapsedTimer wait;
    wait.start();
    while ((!receiver || receiver->pin() == QLatin1String("------")) && wait.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        receiver = window.rootObject()->findChild<ReceiverViewState *>();
    }
    if (!receiver || receiver->pin() == QLatin1String("------")) {
        std::fprintf(stderr, "receiver-grid: the receiver did not start\n");
        return 1;
    }

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < senders; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(GLIMMORA_TEST_SENDER),
                       {u"--host"_qs, u"127.0.0.1"_qs, u"--port"_qs,
                        QString::number(receiver->server()->port()), u"--pin"_qs, receiver->pin(),
                        u"--width"_qs, parser.value(widthOption), u"--height"_qs,
                        parser.value(heightOption), u"--fps"_qs, parser.value(fpsOption),
                        u"--ice-address"_qs, u"127.0.0.1"_qs, u"--no-audio"_qs});
        processes.push_back(std::move(process));
    }
    wait.restart();
    auto allShowing = [&] {
        if (receiver->tiles()->rowCount() < senders)
            return false;
        for (int i = 0; i < senders; ++i)
            if (receiver->tiles()->tileAt(i)->renderer()->videoSize().isEmpty())
                return false;
        return true;
    };
    while (!allShowing() && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!allShowing()) {
        std::fprintf(stderr, "receiver-grid: only %d of %d senders showed a picture\n",
                     receiver->tiles()->rowCount(), senders);
        return 1;
    }
    // Let the encoders and the bandwidth estimates settle.
    wait.restart();
    while (wait.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QElapsedTimer clock;
    clock.start();
    std::vector<TileStats> stats(static_cast<size_t>(senders));
    QMutex mutex; // the scene graph may render on its own thread
    std::vector<QMetaObject::Connection> connections;
    for (int i = 0; i < senders; ++i) {
        rtc::VideoRenderer *renderer = receiver->tiles()->tileAt(i)->renderer();
        connections.push_back(QObject::connect(renderer, &rtc::VideoRenderer::frameRendered,
                                               &window, [&stats, &clock, &mutex, i] {
                                                   QMutexLocker lock(&mutex);
                                                   auto &s = stats[size_t(i)];
                                                   ++s.handed;
                                                   if (s.pendingSince < 0)
                                                       s.pendingSince = clock.nsecsElapsed();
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
                if (s.syncedSince < 0)
                    s.syncedSince = std::exchange(s.pendingSince, -1);
        },
        Qt::DirectConnection));
    connections.push_back(QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            QMutexLocker lock(&mutex);
            ++windowFrames;
            for (auto &s : stats) {
                if (s.syncedSince < 0)
                    continue;
                ++s.presented;
                s.delaysMs.push_back(double(now - s.syncedSince) / 1e6);
                s.syncedSince = -1;
            }
        },
        Qt::DirectConnection));

    const double cpuStart = cpuSeconds();
    wait.restart();
    while (wait.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double wall = double(wait.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuStart;
    for (const auto &c : connections)
        QObject::disconnect(c);
    QMutexLocker lock(&mutex);

    std::printf("receiver-grid: %d senders at %sx%s@%s fps, %.1f s measured, window %d frames "
                "(%.1f fps)\n",
                senders, qPrintable(parser.value(widthOption)),
                qPrintable(parser.value(heightOption)), qPrintable(parser.value(fpsOption)), wall,
                windowFrames, windowFrames / wall);
    for (int i = 0; i < senders; ++i) {
        const auto &s = stats[size_t(i)];
        const QSize size = receiver->tiles()->tileAt(i)->renderer()->videoSize();
        std::printf("  tile %d (%dx%d): %.1f fps to the view, %.1f fps presented; UI delay "
                    "median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    i + 1, size.width(), size.height(), s.handed / wall, s.presented / wall,
                    percentile(s.delaysMs, 0.5), percentile(s.delaysMs, 0.95),
                    percentile(s.delaysMs, 1.0));
    }
    std::printf("  receiver CPU: %.0f %% of one core (%.2f cores)\n", 100.0 * cpu / wall,
                cpu / wall);
    std::fflush(stdout);

    for (auto &process : processes) {
        process->terminate();
        process->waitForFinished(5000);
    }
    return 0;
}
