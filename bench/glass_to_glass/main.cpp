// Glass-to-glass latency of the application's whole path: a window on a private X screen paints a
// stamp with the moment of each picture; the sending WebRtcManager (in the test sender) captures
// that screen, encodes and offers it; the receiving WebRtcManager here decodes it; each decoded
// stamp is compared with the clock. In the same run the floor: the same capture and encoder
// settings decoded at once, without RTP or WebRTC. Prints figures; asserts nothing about time.
#include "core/webrtc/engine/engine.h"
#include "floor_run.h"
#include "latency_run.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

// One benchmark mode: name is what --modes must match and what the table header prints; width and
// height become the screen size and fps the frame rate of both runs.
struct Mode
{
    QString name;
    int width, height, fps;
};

// A negative value means "no figure" and prints as a dash. For example, number(12.345) gives
// "12.3", number(37.6, 0) gives "38" and number(-1) gives "-".
QString number(double v, int decimals = 1)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
}

// Results of one mode. printTable pairs results[i] with modes[i], so runAll must push them in the
// order of modes.
struct Pair
{
    RunResult floor;
    RunResult app;
};

// A run that ended with an error shows "failed" in every row rather than figures computed from
// whatever it gathered before failing.
QString cell(const RunResult &r, const std::function<QString(const RunResult &)> &f)
{
    return r.error.isEmpty() ? f(r) : QStringLiteral("failed");
}

// Each mode takes 22 characters after a 34-character label column, split 11 for floor and 11 for
// app, so the headers line up with the cells that row() prints.
void printTable(const std::vector<Mode> &modes, const std::vector<Pair> &results)
{
    std::printf("\n%-34s", "");
    for (const auto &m : modes)
        std::printf("%-22s", qPrintable(m.name));
    std::printf("\n%-34s", "");
    for (size_t i = 0; i < modes.size(); ++i)
        std::printf("%-11s%-11s", "floor", "app");
    std::printf("\n");
    // floorToo = false leaves the floor cell blank for figures only the app run has: sender CPU
    // and the pairing and offer times.
    auto row = [&](const char *name, const std::function<QString(const RunResult &)> &f,
                   bool floorToo = true) {
        std::printf("%-34s", name);
        for (const auto &p : results)
            std::printf("%-11s%-11s", qPrintable(floorToo ? cell(p.floor, f) : QStringLiteral("")),
                        qPrintable(cell(p.app, f)));
        std::printf("\n");
    };
    row("median (ms)", [](const RunResult &r) { return number(r.percentile(0.5)); });
    row("p95 (ms)", [](const RunResult &r) { return number(r.percentile(0.95)); });
    // Lost out of all frames the counters spanned: 3 lost and 297 distinct prints "3/300".
    row("frames lost", [](const RunResult &r) {
        return QStringLiteral("%1/%2").arg(r.lostFrames).arg(r.lostFrames + r.distinctFrames);
    });
    // Distinct frames over the measured wall time: 295 frames in 10.0 s gives "29.5". A window
    // that is not positive passes -1 and prints a dash.
    row("frames/s", [](const RunResult &r) {
        return number(r.windowSeconds > 0 ? r.distinctFrames / r.windowSeconds : -1);
    });
    row("CPU, % of one core: floor/recv",
        [](const RunResult &r) { return number(r.cpuPercent, 0); });
    row(
        "CPU, % of one core: sender",
        [](const RunResult &r) { return number(r.senderCpuPercent, 0); }, false);
    row(
        "paired -> first frame (ms)",
        [](const RunResult &r) { return number(r.pairedToFirstFrameMs, 0); }, false);
    row(
        "offer -> first frame (ms)", [](const RunResult &r) { return number(r.firstFrameMs, 0); },
        false);
    // A ratio of medians: app 60 ms over floor 40 ms prints "1.50". It prints a dash when either
    // run failed or the floor median is not positive, which also keeps the division away from
    // zero.
    std::printf("%-34s", "app/floor, median");
    for (const auto &p : results) {
        const bool ok =
            p.floor.error.isEmpty() && p.app.error.isEmpty() && p.floor.percentile(0.5) > 0;
        std::printf("%-22s",
                    ok ? qPrintable(number(p.app.percentile(0.5) / p.floor.percentile(0.5), 2))
                       : "-");
    }
    std::printf("\n\n");
    // The cells only say "failed", so the reasons are listed here, one line per failed run with
    // its mode and column.
    for (size_t i = 0; i < modes.size(); ++i) {
        for (const auto *r : {&results[i].floor, &results[i].app}) {
            if (!r->error.isEmpty())
                std::printf("%s %s: %s\n", qPrintable(modes[i].name),
                            r == &results[i].floor ? "floor" : "app", qPrintable(r->error));
        }
    }
    std::printf(
        "Both columns include the wait for the next capture tick: the stamp window and the\n"
        "capture run on clocks of their own and meet at a random phase, so capture age varies\n"
        "from run to run by up to one frame interval (on average half of it) in both alike.\n"
        "The sender's CPU is the test sender's process (capture, encoder, webrtcbin); the\n"
        "floor's is this process running capture, encoder and decoder.\n");
    // getloadavg returns how many averages it filled, so the line is printed only when all three
    // are available.
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.2f %.2f %.2f on %d cores.\n", load[0], load[1],
                    load[2], QThread::idealThreadCount());
    // Flushed so the table appears before the event loop quits, even when stdout is a pipe.
    std::fflush(stdout);
}

// The awaitable on finished is made before start(), so no emission after start can be missed.
// deleteLater leaves the deletion to the event loop; FloorRun's destructor stops its pipeline and
// child processes.
template <typename Run> QCoro::Task<RunResult> measure(RunConfig config)
{
    auto *run = new Run(config);
    auto finished = qCoro(run, &Run::finished);
    run->start();
    RunResult result = co_await finished;
    run->deleteLater();
    co_return result;
}

// Modes run one after another, the floor before the app for each, so the two never share the CPU
// or a screen. Both columns are forced onto the same screen-capture sender, so they capture alike.
QCoro::Task<> runAll(std::vector<Mode> modes, RunConfig base)
{
    std::vector<Pair> results;
    for (const Mode &mode : modes) {
        RunConfig config = base;
        config.sender = RunConfig::Sender::GStreamerScreen;
        config.width = mode.width;
        config.height = mode.height;
        config.fps = mode.fps;
        // Progress lines are flushed so they show during runs that take many seconds.
        std::printf("bench: %s floor ...\n", qPrintable(mode.name));
        std::fflush(stdout);
        Pair pair;
        pair.floor = co_await measure<FloorRun>(config);
        std::printf("bench: %s app ...\n", qPrintable(mode.name));
        std::fflush(stdout);
        pair.app = co_await measure<LatencyRun>(config);
        results.push_back(std::move(pair));
    }
    printTable(modes, results);
}

} // namespace

int main(int argc, char *argv[])
{
    // No window is shown here: frames are read from a QVideoSink.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-bench-glass-to-glass"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Glass-to-glass latency benchmark"));
    parser.addHelpOption();
    auto option = [&](const char *name, const char *help, const QString &fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             QStringLiteral("value"), fallback);
        parser.addOption(o);
        return o;
    };
    // Each option falls back to its default when it is not given; an unknown mode stops the
    // program with exit code 2 before any run starts.
    const auto modesOption = option("modes", "Comma-separated modes: 720p30, 1080p30, 1080p60.",
                                    QStringLiteral("720p30,1080p30,1080p60"));
    const auto secondsOption = option("seconds", "Measured seconds per run.", QStringLiteral("10"));
    const auto warmupOption =
        option("warmup", "Warm-up seconds after the first frame.", QStringLiteral("2"));
    const auto iceOption = option("ice-address", "The one local address ICE may use (both peers).",
                                  QStringLiteral("127.0.0.1"));
    parser.process(app);

    const std::vector<Mode> known = {{QStringLiteral("720p30"), 1280, 720, 30},
                                     {QStringLiteral("1080p30"), 1920, 1080, 30},
                                     {QStringLiteral("1080p60"), 1920, 1080, 60}};
    std::vector<Mode> modes;
    // Items are trimmed before matching, so "720p30, 1080p60" works. An empty item, as after a
    // trailing comma, matches nothing and exits with 2. A mode given twice runs twice.
    for (const QString &text : parser.value(modesOption).split(QLatin1Char(','))) {
        auto it = std::find_if(known.begin(), known.end(),
                               [&](const Mode &m) { return m.name == text.trimmed(); });
        if (it == known.end()) {
            std::fprintf(stderr, "bench: unknown mode %s\n", qPrintable(text));
            return 2;
        }
        modes.push_back(*it);
    }

    RunConfig base;
    // Seconds may be fractional: "2.5" gives 2500 ms. Text that is not a number converts to 0.
    base.measure = std::chrono::milliseconds(int(parser.value(secondsOption).toDouble() * 1000));
    base.warmup = std::chrono::milliseconds(int(parser.value(warmupOption).toDouble() * 1000));
    base.bitrateKbps = 6000; // the application's ceiling, for both columns
    base.iceAddress = parser.value(iceOption);
    // The helper programs' paths come from build-time macros.
    base.senderProgram = QStringLiteral(GLIMMORA_TEST_SENDER);
    base.painterProgram = QStringLiteral(GLIMMORA_STAMP_WINDOW);

    // The engine is set up once for the whole process, before any run. If it throws, the program
    // exits with code 1.
    rtc::EngineOptions options;
    options.zeroPlayoutDelay = true; // as the application starts its engine
    options.stunServer.clear();      // both peers are on this machine
    options.localAddresses = {base.iceAddress};
    try {
        rtc::initialize(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: media engine unavailable: %s\n", e.what());
        return 1;
    }
    // When runAll's task completes, the event loop quits and its code becomes the exit code.
    QCoro::connect(runAll(modes, base), &app, [] { QCoreApplication::quit(); });
    return app.exec();
}
