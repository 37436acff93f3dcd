// Receive-path latency benchmark: a sender in another process offers through the real signaling
// server to the real receiving WebRtcManager in this one; every decoded frame carries the moment
// its picture was made, so the delay from picture to decoded frame is measured frame by frame.
// Prints figures; asserts nothing about time. Run it through run.sh (next to this file).

#include "core/webrtc/engine/engine.h"
#include "latency_run.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// A picture size and rate taken from `--modes`; `name` is the text as given, used as the key of
// the results and as the table heading.
struct Mode
{
    int width, height, fps;
    QString name;
};

std::optional<Mode> parseMode(const QString &text)
{
    // Only heights 720 and 1080 are accepted, with any number of frames per second; "1080p60"
    // gives 1920x1080 at 60 and name "1080p60", while "480p30" gives nothing.
    static const QRegularExpression pattern(QStringLiteral("^(720|1080)p(\\d+)$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int height = match.captured(1).toInt();
    return Mode{height == 720 ? 1280 : 1920, height, match.captured(2).toInt(), text.trimmed()};
}

// One table cell: "-" for a mode and sender that has no result, "failed" for a run that reported
// an error, otherwise the row's formatted value.
QString cell(const RunResult *result, const std::function<QString(const RunResult &)> &format)
{
    if (!result)
        return QStringLiteral("-");
    if (!result->error.isEmpty())
        return QStringLiteral("failed");
    return format(*result);
}

// NaN prints as "-", so a figure that could not be computed shows as missing rather than as "nan".
QString number(double value, int decimals = 1)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

void printTable(const std::vector<Mode> &modes, const std::vector<RunConfig::Sender> &senders,
                const std::map<std::pair<QString, RunConfig::Sender>, RunResult> &results,
                const RunConfig &base, const QString &impairment)
{
    const auto senderName = &RunConfig::senderName;
    std::printf("\nReceive-path latency: stamp to decoded frame, %.0f s per run after %.0f s "
                "warm-up\n\n",
                std::chrono::duration<double>(base.measure).count(),
                std::chrono::duration<double>(base.warmup).count());
    if (!impairment.isEmpty())
        std::printf("Link: %s\n\n", qPrintable(impairment));
    // A negative field width left-aligns and pads. Each mode's heading spans 12 characters per
    // sender: with three senders it is padded to 36, so it sits over that mode's sender
    // subheadings.
    QString header = QStringLiteral("%1").arg(QString(), -30);
    QString subheader = header;
    for (const Mode &mode : modes) {
        header += QStringLiteral("%1").arg(mode.name, -12 * int(senders.size()));
        for (auto s : senders)
            subheader += QStringLiteral("%1").arg(senderName(s), -12);
    }
    std::printf("%s\n%s\n", qPrintable(header), qPrintable(subheader));

    using Format = std::function<QString(const RunResult &)>;
    // One row per figure, each with its title and a formatter; every row prints its cells in the
    // same mode-then-sender order as the headings.
    const std::vector<std::pair<QString, Format>> rows = {
        {QStringLiteral("median (ms)"),
         [](const RunResult &r) { return number(r.percentile(0.5)); }},
        {QStringLiteral("p95 (ms)"), [](const RunResult &r) { return number(r.percentile(0.95)); }},
        {QStringLiteral("frames lost"),
         [](const RunResult &r) {
             // Lost frames out of all the stamps in range: for example, 3 lost with 597 decoded
             // prints "3/600".
             return QStringLiteral("%1/%2").arg(r.lostFrames).arg(r.lostFrames + r.distinctFrames);
         }},
        {QStringLiteral("frames decoded/s"),
         [](const RunResult &r) {
             // A window of zero seconds prints 0 rather than dividing by zero.
             return number(r.windowSeconds > 0 ? double(r.distinctFrames) / r.windowSeconds : 0);
         }},
        {QStringLiteral("receiver CPU (% of 1 core)"),
         [](const RunResult &r) { return number(r.cpuPercent, 0); }},
        {QStringLiteral("offer to first frame (ms)"),
         [](const RunResult &r) { return number(r.firstFrameMs, 0); }},
        {QStringLiteral("decoded of encoded (%)"),
         [](const RunResult &r) {
             const double sent = r.framesSentInWindow();
             // Capped at 100; for example, 290 distinct decoded frames against 300 encoded prints
             // 96.7. With no frames counted as sent, it prints "-".
             return sent > 0 ? number(std::min(100.0, 100.0 * double(r.distinctFrames) / sent))
                             : QStringLiteral("-");
         }},
        {QStringLiteral("longest gap (ms)"),
         [](const RunResult &r) { return number(r.longestGapMs, 0); }},
        {QStringLiteral("settled bit rate (Mbit/s)"),
         [](const RunResult &r) { return number(r.settledBitrate() / 1e6, 2); }},
        {QStringLiteral("sender retransmitted"),
         [](const RunResult &r) {
             // The last sender sample holds the sender's retransmission count at the end of the
             // run; with no samples the cell is "-".
             return r.senderSamples.empty()
                        ? QStringLiteral("-")
                        : number(r.senderSamples.back().retransmitted, 0);
         }},
        {QStringLiteral("video codec"), [](const RunResult &r) { return r.codec; }},
        {QStringLiteral("decoded size"),
         [](const RunResult &r) {
             return QStringLiteral("%1x%2").arg(r.frameSize.width()).arg(r.frameSize.height());
         }},
    };
    for (const auto &[title, format] : rows) {
        QString line = QStringLiteral("%1").arg(title, -30);
        for (const Mode &mode : modes) {
            for (auto s : senders) {
                const auto it = results.find({mode.name, s});
                line += QStringLiteral("%1").arg(
                    cell(it == results.end() ? nullptr : &it->second, format), -12);
            }
        }
        std::printf("%s\n", qPrintable(line));
    }
    std::printf("\n");
    // One line per run that has a result, giving its error (or "ok") and its side counters;
    // combinations that were not run are skipped.
    for (const Mode &mode : modes) {
        for (auto s : senders) {
            const auto it = results.find({mode.name, s});
            if (it == results.end())
                continue;
            const RunResult &result = it->second;
            std::printf("%s %s: %s; unreadable stamps %llu, repeated pictures %llu, candidates "
                        "dropped before the answer %llu\n",
                        qPrintable(mode.name), qPrintable(senderName(s)),
                        result.error.isEmpty() ? "ok" : qPrintable(result.error),
                        (unsigned long long)result.unreadableFrames,
                        (unsigned long long)result.repeatedFrames,
                        (unsigned long long)result.droppedEarlyCandidates);
        }
    }
    std::printf(
        "\nGst test: the stamp is painted into the test picture before encoding (H.264, x264).\n"
        "Gst screen: glimmora-stamp-window paints it on an X screen that the test sender\n"
        "  captures with ximagesrc, as the application's sender does. Screen columns include\n"
        "  the wait for the next capture tick (on average half a capture interval).\n"
        "Chromium: the browser page shares that same stamped screen (it asks for 60 fps).\n"
        "Lost = distinct stamps missing between the first and last one seen. CPU is this\n"
        "process only (signaling server, receiving pipeline, renderer), not the sender's.\n"
        "Decoded of encoded: distinct decoded frames against the frames the sender's encoder\n"
        "  put out in the window (frames its own encoder skipped never were on the link).\n"
        "Longest gap: the longest time between two distinct decoded frames (a freeze).\n"
        "Settled bit rate: the sender's target over the last 5 s (its own figures, every second).\n");
    double load[3] = {0, 0, 0};
    // `getloadavg` returns how many averages it filled in; the line is printed only when all three
    // are known.
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.2f %.2f %.2f on %d cores.\n", load[0], load[1],
                    load[2], QThread::idealThreadCount());
    std::fflush(stdout);
}

// Drops a share of the UDP datagrams this network namespace sends (both peers are in it, so both
// directions) and polices them to a rate, with nftables. Only inside the namespace run.sh makes:
// anywhere else it would impair the machine's own network. Returns what it did, or empty.
QString impairLink(double lossPercent, double rateMbit)
{
    // Set by run.sh inside its namespace; without it nothing is changed and the empty result makes
    // main exit with 2.
    if (qEnvironmentVariableIsEmpty("GLIMMORA_BENCH_NETNS")) {
        std::fprintf(stderr, "bench: --loss and --rate need run.sh's network namespace\n");
        return {};
    }
    QString rules;
    QStringList said;
    if (lossPercent > 0) {
        // The loss is given per mille: for example, 2.5 % becomes 25, so random numbers 0 to 24
        // out of 1000 drop the datagram, about one in forty.
        rules += QStringLiteral("meta l4proto udp numgen random mod 1000 < %1 drop\n")
                     .arg(int(std::lround(lossPercent * 10)));
        said << QStringLiteral("%1 % random UDP loss").arg(lossPercent);
    }
    if (rateMbit > 0) {
        // nftables takes the rate in kilobytes per second: for example, 10 Mbit/s becomes 1250
        // kbytes/second, and datagrams above that rate are dropped.
        rules += QStringLiteral("meta l4proto udp limit rate over %1 kbytes/second drop\n")
                     .arg(int(std::lround(rateMbit * 1000 / 8)));
        said << QStringLiteral("UDP policed to %1 Mbit/s").arg(rateMbit);
    }
    QProcess nft;
    // `-f -` makes nft read the ruleset from its standard input; closing the write channel ends
    // that input so nft can apply it and exit.
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    // The rules go in an output-hook chain whose default policy accepts, so only UDP matching a
    // rule is dropped and all other traffic passes.
    nft.write(QStringLiteral("table inet glimmora_bench {\n chain out {\n"
                             "  type filter hook output priority 0; policy accept;\n%1 }\n}\n")
                  .arg(rules)
                  .toUtf8());
    nft.closeWriteChannel();
    // A time-out after 10 s, a crash or a non-zero exit code all count as failure and return an
    // empty result.
    if (!nft.waitForFinished(10000) || nft.exitStatus() != QProcess::NormalExit ||
        nft.exitCode() != 0) {
        std::fprintf(stderr, "bench: nft failed: %s\n", nft.readAllStandardError().constData());
        return {};
    }
    return said.join(QStringLiteral(", "));
}

// Runs every mode with every sender one after another: each run is awaited before the next starts,
// so runs never overlap. The table is printed once all of them are done.
QCoro::Task<> runAll(std::vector<Mode> modes, std::vector<RunConfig::Sender> senders,
                     RunConfig base, QString impairment)
{
    std::map<std::pair<QString, RunConfig::Sender>, RunResult> results;
    for (const Mode &mode : modes) {
        for (auto sender : senders) {
            RunConfig config = base;
            config.sender = sender;
            config.width = mode.width;
            config.height = mode.height;
            config.fps = mode.fps;
            std::printf("bench: %s ...\n", qPrintable(config.label()));
            std::fflush(stdout);
            auto *run = new LatencyRun(config);
            // The awaitable is made before `start()`, so it is already listening if the run
            // finishes early.
            auto finished = qCoro(run, &LatencyRun::finished);
            run->start();
            RunResult result = co_await finished;
            run->deleteLater();
            std::printf("bench: %s: %s\n", qPrintable(config.label()),
                        result.error.isEmpty()
                            ? qPrintable(QStringLiteral("median %1 ms, p95 %2 ms over %3 frames")
                                             .arg(number(result.percentile(0.5)))
                                             .arg(number(result.percentile(0.95)))
                                             .arg(result.distinctFrames))
                            : qPrintable(result.error));
            std::fflush(stdout);
            // Keyed by mode name and sender, so a mode listed twice keeps only its later result.
            results[{mode.name, sender}] = std::move(result);
        }
    }
    // When this returns, the coroutine completes and main's continuation quits the application.
    printTable(modes, senders, results, base, impairment);
}

} // namespace

int main(int argc, char *argv[])
{
    // No window is shown: frames are read from a QVideoSink.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-bench-receive-latency"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Receive-path latency benchmark"));
    parser.addHelpOption();
    // Every option takes a value and has a default; the option object is returned so its value can
    // be read after `process`.
    auto option = [&](const char *name, const char *help, const QString &fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             QStringLiteral("value"), fallback);
        parser.addOption(o);
        return o;
    };
    const auto modesOption = option("modes", "Comma-separated modes: 720p30, 1080p30, 1080p60.",
                                    QStringLiteral("720p30,1080p30,1080p60"));
    const auto sendersOption =
        option("senders", "Comma-separated: gstreamer, gstreamer-screen, chromium.",
               QStringLiteral("gstreamer,gstreamer-screen,chromium"));
    const auto secondsOption = option("seconds", "Measured seconds per run.", QStringLiteral("10"));
    const auto warmupOption =
        option("warmup", "Warm-up seconds after the first frame.", QStringLiteral("2"));
    const auto bitrateOption =
        option("bitrate", "Test sender's H.264 kbit/s.", QStringLiteral("4000"));
    // No address by default; the engine's local addresses are restricted only when one is given.
    const auto iceOption =
        option("ice-address", "The one local address ICE may use (both peers).", {});
    const auto senderOption =
        option("sender-program", "The stamped test sender.", QStringLiteral(GLIMMORA_TEST_SENDER));
    const auto painterOption =
        option("painter-program", "The stamped window for Chromium to share.",
               QStringLiteral(GLIMMORA_STAMP_WINDOW));
    const auto scriptOption = option("chromium-script", "The Node.js script that drives Chromium.",
                                     QStringLiteral(GLIMMORA_CHROMIUM_SCRIPT));
    const auto chromiumOption =
        option("chromium", "Chromium executable.", QStringLiteral("/usr/bin/chromium"));
    // Loss and rate have no default; `isSet` tells whether they were given at all.
    const auto lossOption =
        option("loss", "Drop this percentage of UDP datagrams (nftables; only in run.sh's namespace).",
               {});
    const auto rateOption =
        option("rate", "Police UDP to this many Mbit/s (nftables; only in run.sh's namespace).", {});
    const auto patternOption =
        option("pattern", "The test sender's picture (videotestsrc pattern, e.g. snow).", {});
    parser.process(app);

    std::vector<Mode> modes;
    // Any unknown mode ends the program with exit code 2 before the engine starts or any run
    // begins.
    for (const QString &text : parser.value(modesOption).split(QLatin1Char(','))) {
        const auto mode = parseMode(text);
        if (!mode) {
            std::fprintf(stderr, "bench: unknown mode %s\n", qPrintable(text));
            return 2;
        }
        modes.push_back(*mode);
    }
    std::vector<RunConfig::Sender> senders;
    // Sender names are matched after trimming, so "gstreamer, chromium" is accepted.
    for (const QString &text : parser.value(sendersOption).split(QLatin1Char(','))) {
        if (text.trimmed() == QStringLiteral("gstreamer"))
            senders.push_back(RunConfig::Sender::GStreamer);
        else if (text.trimmed() == QStringLiteral("gstreamer-screen"))
            senders.push_back(RunConfig::Sender::GStreamerScreen);
        else if (text.trimmed() == QStringLiteral("chromium"))
            senders.push_back(RunConfig::Sender::Chromium);
        else {
            std::fprintf(stderr, "bench: unknown sender %s\n", qPrintable(text));
            return 2;
        }
    }

    RunConfig base;
    // Seconds are read as a decimal number and turned into whole milliseconds: for example, "0.5"
    // gives 500 ms.
    base.measure = std::chrono::milliseconds(int(parser.value(secondsOption).toDouble() * 1000));
    base.warmup = std::chrono::milliseconds(int(parser.value(warmupOption).toDouble() * 1000));
    base.bitrateKbps = parser.value(bitrateOption).toInt();
    base.iceAddress = parser.value(iceOption);
    base.senderProgram = parser.value(senderOption);
    base.painterProgram = parser.value(painterOption);
    base.chromiumScript = parser.value(scriptOption);
    base.chromiumProgram = parser.value(chromiumOption);
    base.pattern = parser.value(patternOption);
    QString impairment;
    // The link is impaired only when `--loss` or `--rate` is given; an empty result (outside the
    // namespace, or nft failed) exits with 2.
    if (parser.isSet(lossOption) || parser.isSet(rateOption)) {
        impairment = impairLink(parser.value(lossOption).toDouble(),
                                parser.value(rateOption).toDouble());
        if (impairment.isEmpty())
            return 2;
    }

    rtc::EngineOptions options;
    options.zeroPlayoutDelay = true; // as the application starts its engine
    // Without a STUN server, ICE offers only host candidates.
    options.stunServer.clear();      // both peers are on this machine
    if (!base.iceAddress.isEmpty())
        options.localAddresses = {base.iceAddress};
    try {
        // May throw when the media engine cannot start; that exits with 1 before any run.
        rtc::initialize(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: media engine unavailable: %s\n", e.what());
        return 1;
    }

    // `exec` returns once every run has finished and the table has been printed.
    QCoro::connect(runAll(modes, senders, base, impairment), &app, [] { QCoreApplication::quit(); });
    return app.exec();
}
