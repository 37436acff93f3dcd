// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Latency benchmark: one receiver harness (the real signaling server and a real receiving
// WebRtcManager in this process) against the sender of your choice; every picture carries the
// moment it was made, and the delay from that moment to the decoded frame is measured frame by
// frame. The floor (the same screen capture and encoder decoded in one pipeline, no WebRTC) is a
// column of the same run. Prints figures; asserts nothing about time. Run it through run.sh.
#include "app_sender.h"
#include "command_line.h"
#include "core/webrtc/engine/engine.h"
#include "floor_run.h"
#include "latency_run.h"
#include "result_table.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

using bench::figure;

namespace {

// One benchmark resolution and frame rate; name is the trimmed text the user gave, and it keys the
// results map and heads a column group in the table.
struct Mode
{
    QString name;
    int width, height, fps;
};

// Accepts only 720 or 1080 lines, then "p" and a frame rate, after trimming spaces. For example,
// "1080p60" gives 1920x1080 at 60 fps and " 720p30 " gives 1280x720 at 30 fps. Anything else, such
// as "480p30" or "1080i60", gives nullopt, and main then exits with 2.
std::optional<Mode> parseMode(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(720|1080)p(\\d+)$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const int height = match.captured(1).toInt();
    return Mode{text.trimmed(), height == 720 ? 1280 : 1920, height, match.captured(2).toInt()};
}

// Maps a trimmed column name to its sender; the lookup is exact, so "Floor" is unknown and main
// exits with 2.
std::optional<RunConfig::Sender> parseSender(const QString &text)
{
    using S = RunConfig::Sender;
    static const std::map<QString, S> names = {{QStringLiteral("floor"), S::Floor},
                                               {QStringLiteral("pattern"), S::Pattern},
                                               {QStringLiteral("screen"), S::Screen},
                                               {QStringLiteral("app"), S::App},
                                               {QStringLiteral("chromium"), S::Chromium}};
    const auto it = names.find(text.trimmed());
    return it == names.end() ? std::nullopt : std::optional(it->second);
}

using Results = std::map<std::pair<QString, RunConfig::Sender>, RunResult>;

// Prints one table, then one status line per run, a legend and the load average. Its columns are
// grouped by mode, and each group holds one column per requested sender in the order given. A cell
// reads "-" where no run was stored and "failed" where the run reports an error, so the formatting
// lambdas only ever see successful results.
void printTable(const std::vector<Mode> &modes, const std::vector<RunConfig::Sender> &senders,
                const Results &results, const RunConfig &base, const QString &impairment)
{
    std::printf("\nLatency: stamp to decoded frame, %.0f s per run after %.0f s warm-up\n\n",
                std::chrono::duration<double>(base.measure).count(),
                std::chrono::duration<double>(base.warmup).count());
    if (!impairment.isEmpty())
        std::printf("Link: %s\n\n", qPrintable(impairment));
    bench::ResultTable table;
    std::vector<bench::ResultTable::Group> groups;
    QStringList columns;
    for (const Mode &mode : modes) {
        // Each group spans as many columns as there are senders, which matches the inner loop that
        // appends one column title per sender.
        groups.push_back({mode.name, int(senders.size())});
        for (auto s : senders)
            columns << RunConfig::senderName(s, base.capture);
    }
    table.setGroups(groups);
    table.setColumns(columns);

    // Returns the stored result for a mode and sender, or null when that pair never ran.
    const auto find = [&](const Mode &mode, RunConfig::Sender s) -> const RunResult * {
        const auto it = results.find({mode.name, s});
        return it == results.end() ? nullptr : &it->second;
    };
    using Format = std::function<QString(const RunResult &, const RunResult *floor)>;
    // Builds one row by walking modes and senders in the same order as the column titles, so cell
    // i lands under column i.
    const auto row = [&](const QString &title, const Format &format) {
        QStringList cells;
        for (const Mode &mode : modes) {
            const RunResult *floor = find(mode, RunConfig::Sender::Floor);
            // A floor run that failed is treated as absent, so ratio cells fall back to "-"
            // instead of dividing by a failed run's figures.
            if (floor && !floor->error.isEmpty())
                floor = nullptr;
            for (auto s : senders) {
                const RunResult *r = find(mode, s);
                cells << (!r                    ? QStringLiteral("-")
                          : !r->error.isEmpty() ? QStringLiteral("failed")
                                                : format(*r, floor));
            }
        }
        table.addRow(title, cells);
    };
    row(QStringLiteral("median (ms)"),
        [](const RunResult &r, auto) { return figure(r.percentile(0.5)); });
    row(QStringLiteral("p95 (ms)"),
        [](const RunResult &r, auto) { return figure(r.percentile(0.95)); });
    // Divides this column's median by the same mode's floor median, to two decimals: a median of
    // 48 ms over a floor of 32 ms gives 1.50, and the floor column itself gives a ratio of 1. A
    // missing, failed or non-positive floor prints "-".
    row(QStringLiteral("median / floor median"), [](const RunResult &r, const RunResult *floor) {
        const double base = floor ? floor->percentile(0.5) : -1;
        return base > 0 ? figure(r.percentile(0.5) / base, 2) : QStringLiteral("-");
    });
    // Shown as lost over lost plus distinct, which is the span of stamps from the first seen to
    // the last: 3 lost with 597 decoded prints "3/600".
    row(QStringLiteral("frames lost"), [](const RunResult &r, auto) {
        return QStringLiteral("%1/%2").arg(r.lostFrames).arg(r.lostFrames + r.distinctFrames);
    });
    row(QStringLiteral("frames decoded/s"),
        [](const RunResult &r, auto) { return figure(r.framesPerSecond()); });
    row(QStringLiteral("receiver CPU (% of a core)"),
        [](const RunResult &r, auto) { return figure(r.cpuPercent, 0); });
    row(QStringLiteral("sender CPU (% of a core)"),
        [](const RunResult &r, auto) { return figure(r.senderCpuPercent, 0); });
    row(QStringLiteral("paired -> first frame (ms)"),
        [](const RunResult &r, auto) { return figure(r.pairedToFirstFrameMs, 0); });
    row(QStringLiteral("offer -> first frame (ms)"),
        [](const RunResult &r, auto) { return figure(r.firstFrameMs, 0); });
    // Over an impaired link: what got through of what the sender's encoder put out, the worst
    // freeze, and where the sender's rate control settled (from its once-a-second "stats").
    row(QStringLiteral("decoded of encoded (%)"), [](const RunResult &r, auto) {
        // When the sender reported no encoded frames the cell is "-". Otherwise the share is
        // capped at 100: 290 distinct frames against 300 encoded gives 96.67 %.
        const double sent = r.framesSentInWindow();
        return sent > 0 ? figure(std::min(100.0, 100.0 * double(r.distinctFrames) / sent))
                        : QStringLiteral("-");
    });
    row(QStringLiteral("longest gap (ms)"),
        [](const RunResult &r, auto) { return figure(r.longestGapMs, 0); });
    row(QStringLiteral("settled bit rate (Mbit/s)"),
        [](const RunResult &r, auto) { return figure(r.settledBitrate() / 1e6, 2); });
    row(QStringLiteral("sender retransmitted"), [](const RunResult &r, auto) {
        // Uses only the last of the sender's samples; a sender with no samples gives "-".
        return r.senderSamples.empty() ? QStringLiteral("-")
                                       : figure(r.senderSamples.back().retransmitted, 0);
    });
    // Both ends of the repair: what the sender heard asked again, what the receiver asked and
    // got, and the retransmission streams the offer names (media/RTX SSRC).
    row(QStringLiteral("sender NACKs received"), [](const RunResult &r, auto) {
        return r.senderSamples.empty() ? QStringLiteral("-")
                                       : figure(r.senderSamples.back().nacks, 0);
    });
    row(QStringLiteral("receiver video NACKs sent"), [](const RunResult &r, auto) {
        // Adds the NACK counts of the inbound streams whose kind is video, leaving other kinds
        // out; prints "-" when the receiver's repair figures were never read.
        double nacks = 0;
        for (const auto &in : r.repair.inbound)
            nacks += in.kind == QLatin1String("video") ? in.nackCount : 0;
        return r.repair.read ? figure(nacks, 0) : QStringLiteral("-");
    });
    row(QStringLiteral("receiver RTX received"), [](const RunResult &r, auto) {
        double received = 0;
        // Takes the largest retransmitted-received count among the inbound streams, not their sum.
        for (const auto &in : r.repair.inbound)
            received = std::max(received, in.retransmittedReceived);
        return r.repair.read ? figure(received, 0) : QStringLiteral("-");
    });
    row(QStringLiteral("media transport"), [](const RunResult &r, auto) {
        return r.repair.transport.isEmpty() ? QStringLiteral("-") : r.repair.transport;
    });
    row(QStringLiteral("offer's RTX pairs"),
        [](const RunResult &r, auto) { return QString::number(r.repair.offeredPairs().size()); });
    row(QStringLiteral("video codec"), [](const RunResult &r, auto) { return r.codec; });
    row(QStringLiteral("decoded size"), [](const RunResult &r, auto) {
        return QStringLiteral("%1x%2").arg(r.frameSize.width()).arg(r.frameSize.height());
    });
    table.print();

    std::printf("\n");
    // After the table comes one line per stored run, in table order. Failed runs are included,
    // with their error text in place of "ok". Runs whose repair figures were read add the repair
    // summary and the offer and answer lines, joined with " | ".
    for (const Mode &mode : modes) {
        for (auto s : senders) {
            const RunResult *r = find(mode, s);
            if (!r)
                continue;
            // The casts to unsigned long long match %llu whatever integer types the counters have.
            std::printf("%s %s: %s; unreadable stamps %llu, repeated pictures %llu, candidates "
                        "held until the answer %llu\n",
                        qPrintable(mode.name), qPrintable(RunConfig::senderName(s, base.capture)),
                        r->error.isEmpty() ? "ok" : qPrintable(r->error),
                        (unsigned long long)r->unreadableFrames,
                        (unsigned long long)r->repeatedFrames,
                        (unsigned long long)r->heldEarlyCandidates);
            if (r->repair.read) {
                std::printf("  repair: %s\n", qPrintable(r->repair.summary()));
                std::printf("  offer: %s\n  answer: %s\n",
                            qPrintable(r->repair.offerLines.join(QStringLiteral(" | "))),
                            qPrintable(r->repair.answerLines.join(QStringLiteral(" | "))));
            }
        }
    }
    // The legend is printed whichever columns ran, after the per-run lines.
    std::printf(
        "\nfloor: the screen's capture (ximagesrc) and the application's encoder settings decoded\n"
        "  at once in one pipeline: no RTP, no network, no WebRTC. CPU is that pipeline's.\n"
        "pattern: glimmora-test-sender paints the stamp into its test picture before encoding\n"
        "  and sends it through the application's sending manager.\n"
        "screen: glimmora-stamp-window paints the stamp on a screen that the test sender captures\n"
        "  through the application's sending manager (X11: a private Xvfb; Wayland: the desktop's\n"
        "  ScreenCast portal).\n"
        "app: the application's own window on its sender tab in this process, started as a user\n"
        "  would; its CPU is part of the receiver's figure, as both run in this process.\n"
        "Chromium: the browser page shares the stamped screen (it asks for 60 fps).\n"
        "Screen columns (floor, screen, app, Chromium) include the wait for the next capture "
        "tick:\n"
        "  the stamp and the capture run on clocks of their own and meet at a random phase.\n"
        "Lost = distinct stamps missing between the first and last one seen.\n"
        "Decoded of encoded: distinct decoded frames against the frames the sender's encoder\n"
        "  put out in the window (frames its own encoder skipped never were on the link); only\n"
        "  for senders that report their figures (pattern, screen, Chromium).\n"
        "Longest gap: the longest time between two distinct decoded frames (a freeze).\n"
        "Settled bit rate: the sender's target over the last 5 s (its own figures, every second).\n"
        "Sender retransmitted / NACKs received: the sender's own counts (packets sent\n"
        "  again, NACKs its session took in). Receiver video NACKs sent / RTX received: the\n"
        "  receiver's (RTCP NACK packets about video), at the end of the window.\n"
        "Offer's RTX pairs: media/retransmission SSRC pairs (FID groups) the offer names.\n"
        "Media transport: the protocol of the receiver's candidate pair (over TCP, ICE-TCP,\n"
        "  nothing is lost on the link and nothing needs repair, whatever --loss says).\n");
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled in; the line is printed only when all three
    // came back.
    if (getloadavg(load, 3) == 3)
        std::printf("Load average at the end: %.2f %.2f %.2f on %d cores.\n", load[0], load[1],
                    load[2], QThread::idealThreadCount());
    // Flushes so that the whole table is written out before control goes back to the event loop
    // and the process exits.
    std::fflush(stdout);
}

// Drops a share of the UDP datagrams this network namespace sends (both peers are in it, so both
// directions) and polices them to a rate, with nftables. Only inside the namespace run.sh makes:
// anywhere else it would impair the machine's own network. Returns what it did, or empty.
//
// The loss is random per datagram, or with `burstLength` in runs: that many RTP and RTCP
// datagrams in a row are dropped out of every run / loss of them, at the same average rate. Wi-Fi
// loses in runs (a neighbour's burst, a fading moment), which hit a 1080p keyframe of 150 packets
// far harder than the same share spread evenly. The counter is one for the media and feedback of
// the namespace (the datagrams whose first two bits say RTP version 2: SRTP and SRTCP leave their
// header readable), so the runs fall on both directions. ICE and DTLS are left alone: counted in
// datagrams, a run would span seconds of the set-up's few packets (a DTLS flight and its
// retransmissions one after the other), which is no burst a radio makes; random loss covers the
// set-up.
QString impairLink(double lossPercent, double burstLength, double rateMbit)
{
    // The environment variable marks run.sh's namespace. Without it no rule is loaded, and the
    // empty return makes main exit with 2.
    if (qEnvironmentVariableIsEmpty("GLIMMORA_BENCH_NETNS")) {
        std::fprintf(stderr, "bench: --loss and --rate need run.sh's network namespace\n");
        return {};
    }
    QString rules;
    QStringList said;
    if (lossPercent > 0 && burstLength >= 1) {
        // In burst mode a shared incrementing counter drops run datagrams out of every period.
        // With --burst 3 and --loss 5, run is 3 and period is lround(3 * 100 / 5) = 60, so counts
        // 0 to 2 of every 60 are dropped, which is 5 %. Burst lengths are rounded, so 2.4 becomes
        // 2.
        const long run = std::lround(burstLength);
        const long period = std::lround(double(run) * 100.0 / lossPercent);
        // At 100 % loss or more, the period is no longer than the run and every counted datagram
        // would be dropped. For example, run 3 at loss 100 gives period 3, which is refused here.
        if (period <= run) {
            std::fprintf(stderr, "bench: --loss must be below 100 %%\n");
            return {};
        }
        // @th,64,2 reads the two bits at bit 64 of the transport header, which are the first two
        // bits after the 8-byte UDP header; the value 2 selects RTP version 2 datagrams for the
        // counter.
        rules += QStringLiteral("meta l4proto udp @th,64,2 2 numgen inc mod %1 < %2 drop\n")
                     .arg(period)
                     .arg(run);
        said << QStringLiteral("%1 % RTP/RTCP loss in runs of %2 datagrams (%2 of every %3)")
                    .arg(lossPercent)
                    .arg(run)
                    .arg(period);
    } else if (lossPercent > 0) {
        // Random mode works in tenths of a percent: --loss 2.5 becomes 25 of 1000, and --loss 0.04
        // rounds to 0 and drops nothing.
        rules += QStringLiteral("meta l4proto udp numgen random mod 1000 < %1 drop\n")
                     .arg(int(std::lround(lossPercent * 10)));
        said << QStringLiteral("%1 % random UDP loss").arg(lossPercent);
    }
    if (rateMbit > 0) {
        // Converts Mbit/s to kbytes per second, so --rate 8 gives 1000; UDP traffic over that rate
        // is dropped, not queued.
        rules += QStringLiteral("meta l4proto udp limit rate over %1 kbytes/second drop\n")
                     .arg(int(std::lround(rateMbit * 1000 / 8)));
        said << QStringLiteral("UDP policed to %1 Mbit/s").arg(rateMbit);
    }
    // Reached when neither figure is positive, for example --loss 0 with no --rate.
    if (rules.isEmpty()) {
        std::fprintf(stderr, "bench: --loss and --rate need a positive figure\n");
        return {};
    }
    // The ruleset goes to nft on standard input: one inet table with an output-hook chain that
    // accepts by default and carries the rules built above. Hooking only output still covers both
    // peers, as both send from this namespace.
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    nft.write(QStringLiteral("table inet glimmora_bench {\n chain out {\n"
                             "  type filter hook output priority 0; policy accept;\n%1 }\n}\n")
                  .arg(rules)
                  .toUtf8());
    nft.closeWriteChannel();
    // Waits up to 10 s; a time-out, a crash or a non-zero exit code all count as failure, and
    // nft's standard error is printed.
    if (!nft.waitForFinished(10000) || nft.exitStatus() != QProcess::NormalExit ||
        nft.exitCode() != 0) {
        std::fprintf(stderr, "bench: nft failed: %s\n", nft.readAllStandardError().constData());
        return {};
    }
    // For example, "5 % RTP/RTCP loss in runs of 3 datagrams (3 of every 60), UDP policed to 8
    // Mbit/s"; main passes this on to the table heading.
    return said.join(QStringLiteral(", "));
}

// Creates a run of the given type on the heap, starts it and suspends until it emits finished,
// whose value becomes the result. The awaitable is made before start() is called. deleteLater
// leaves the deletion to the event loop instead of deleting inside this resumption.
template <typename Run> QCoro::Task<RunResult> measure(RunConfig config)
{
    auto *run = new Run(config);
    auto finished = qCoro(run, &Run::finished);
    run->start();
    RunResult result = co_await finished;
    run->deleteLater();
    co_return result;
}

// Runs every mode with every sender, one after another and never in parallel. It prints a progress
// line before each run and a one-line verdict after it, then the full table. Returns 0 only when
// no run reported an error, and 1 otherwise; main uses this as the exit code.
QCoro::Task<int> runAll(std::vector<Mode> modes, std::vector<RunConfig::Sender> senders,
                        RunConfig base, QString impairment)
{
    Results results;
    int failures = 0;
    for (const Mode &mode : modes) {
        for (auto sender : senders) {
            // Each run starts from a copy of the shared settings, with only the sender and the
            // mode filled in.
            RunConfig config = base;
            config.sender = sender;
            config.width = mode.width;
            config.height = mode.height;
            config.fps = mode.fps;
            std::printf("bench: %s ...\n", qPrintable(config.label()));
            std::fflush(stdout);
            // Two statements, not one conditional expression: g++ 12 destroys the result of a
            // co_await inside ?: twice.
            RunResult result;
            // Floor runs go through FloorRun; every other sender goes through LatencyRun.
            if (sender == RunConfig::Sender::Floor)
                result = co_await measure<FloorRun>(config);
            else
                result = co_await measure<LatencyRun>(config);
            // A run counts as failed when its error text is non-empty; a successful run prints its
            // median, p95 and count of distinct frames.
            if (!result.error.isEmpty())
                ++failures;
            std::printf("bench: %s: %s\n", qPrintable(config.label()),
                        result.error.isEmpty()
                            ? qPrintable(QStringLiteral("median %1 ms, p95 %2 ms over %3 frames")
                                             .arg(figure(result.percentile(0.5)))
                                             .arg(figure(result.percentile(0.95)))
                                             .arg(result.distinctFrames))
                            : qPrintable(result.error));
            std::fflush(stdout);
            // Results are keyed by mode name and sender, so a sender listed twice keeps only its
            // last run's result.
            results[{mode.name, sender}] = std::move(result);
        }
    }
    printTable(modes, senders, results, base, impairment);
    co_return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Only the application's sender needs a window; everything else reads frames from a sink.
    bool wantsWindow = false;
    // Scans the raw arguments before QGuiApplication exists, because the platform plugin must be
    // chosen through QT_QPA_PLATFORM before construction. Only the separate form "--senders x,app"
    // is seen here, and any value containing "app" asks for a window.
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--senders" && QByteArray(argv[i + 1]).contains("app"))
            wantsWindow = true;
    }
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--smoke")
            wantsWindow = true;
    }
    // When a window is wanted and an X display is present, xcb is forced; otherwise offscreen is
    // used, unless a platform was already chosen.
    if (wantsWindow && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-bench-latency"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Latency benchmark"));
    parser.addHelpOption();
    auto option = [&](const char *name, const char *help, const QString &fallback) {
        return bench::addValueOption(parser, name, help, fallback);
    };
    const auto modesOption = option("modes", "Comma-separated modes: 720p30, 1080p30, 1080p60.",
                                    QStringLiteral("720p30,1080p30,1080p60"));
    const auto sendersOption =
        option("senders", "Comma-separated columns: floor, pattern, screen, app, chromium.",
               QStringLiteral("floor,pattern,screen,app"));
    const auto captureOption =
        option("capture",
               "Where the screen sender captures: x11 (a private Xvfb) or wayland "
               "(this desktop's portal; run under tests/support/with-wayland-env.sh).",
               QStringLiteral("x11"));
    const auto secondsOption = option("seconds", "Measured seconds per run.", QStringLiteral("10"));
    const auto warmupOption =
        option("warmup", "Warm-up seconds after the first frame.", QStringLiteral("2"));
    const auto bitrateOption =
        option("bitrate", "Test sender's and floor's H.264 kbit/s.", QStringLiteral("6000"));
    const auto iceOption = option("ice-address", "The one local address ICE may use (both peers).",
                                  QStringLiteral("127.0.0.1"));
    const auto senderOption =
        option("sender-program", "The stamped test sender.", QStringLiteral(GLIMMORA_TEST_SENDER));
    const auto painterOption =
        option("painter-program", "The stamp window.", QStringLiteral(GLIMMORA_STAMP_WINDOW));
    const auto scriptOption = option("chromium-script", "The Node.js script that drives Chromium.",
                                     QStringLiteral(GLIMMORA_CHROMIUM_SCRIPT));
    const auto chromiumOption =
        option("chromium", "Chromium executable.", QStringLiteral("/usr/bin/chromium"));
    const auto lossOption =
        option("loss",
               "Drop this percentage of UDP datagrams (nftables; only in run.sh's namespace).", {});
    const auto burstOption = option(
        "burst", "Drop --loss's share in runs of this many datagrams in a row, not at random.", {});
    const auto rateOption = option(
        "rate", "Police UDP to this many Mbit/s (nftables; only in run.sh's namespace).", {});
    const auto patternOption =
        option("pattern", "The test sender's picture (videotestsrc pattern, e.g. snow).", {});
    const QCommandLineOption smokeOption(
        QStringLiteral("smoke"),
        QStringLiteral("A few seconds of 1080p30 with floor, pattern, screen and (with a display) "
                       "app, for CI: the exit code says whether every run measured something."));
    parser.addOption(smokeOption);
    parser.process(app);

    const bool smoke = parser.isSet(smokeOption);
    QString modesText = parser.value(modesOption);
    QString sendersText = parser.value(sendersOption);
    // Smoke mode replaces the modes and senders given on the command line. The app column is added
    // only when the platform ended up as xcb, which needs both a window request and DISPLAY.
    if (smoke) {
        modesText = QStringLiteral("1080p30");
        sendersText = QGuiApplication::platformName() == QLatin1String("xcb")
                          ? QStringLiteral("floor,pattern,screen,app")
                          : QStringLiteral("floor,pattern,screen");
    }
    std::vector<Mode> modes;
    // Any unknown entry, including an empty one left by a trailing comma, aborts with exit code 2
    // before anything starts.
    for (const QString &text : modesText.split(QLatin1Char(','))) {
        const auto mode = parseMode(text);
        if (!mode) {
            std::fprintf(stderr, "bench: unknown mode %s\n", qPrintable(text));
            return 2;
        }
        modes.push_back(*mode);
    }
    std::vector<RunConfig::Sender> senders;
    for (const QString &text : sendersText.split(QLatin1Char(','))) {
        const auto sender = parseSender(text);
        if (!sender) {
            std::fprintf(stderr, "bench: unknown sender %s\n", qPrintable(text));
            return 2;
        }
        senders.push_back(*sender);
    }

    RunConfig base;
    // Seconds may be fractional, so --seconds 2.5 gives 2500 ms; text that does not parse gives 0.
    base.measure = std::chrono::milliseconds(int(parser.value(secondsOption).toDouble() * 1000));
    base.warmup = std::chrono::milliseconds(int(parser.value(warmupOption).toDouble() * 1000));
    if (smoke) {
        base.measure = std::chrono::seconds(2);
        base.warmup = std::chrono::seconds(1);
        base.firstFrameLimit = std::chrono::seconds(20);
    }
    // Any capture value other than "wayland" selects X11.
    base.capture = parser.value(captureOption) == QLatin1String("wayland")
                       ? RunConfig::Capture::Wayland
                       : RunConfig::Capture::X11;
    base.bitrateKbps = parser.value(bitrateOption).toInt();
    base.iceAddress = parser.value(iceOption);
    base.senderProgram = parser.value(senderOption);
    base.painterProgram = parser.value(painterOption);
    base.chromiumScript = parser.value(scriptOption);
    base.chromiumProgram = parser.value(chromiumOption);
    base.pattern = parser.value(patternOption);
    QString impairment;
    // --burst is refused without --loss or below one datagram. When --burst is absent its value
    // reads as 0, which impairLink treats as random loss.
    if (parser.isSet(burstOption) &&
        (!parser.isSet(lossOption) || parser.value(burstOption).toDouble() < 1)) {
        std::fprintf(stderr, "bench: --burst needs --loss and a run of at least one datagram\n");
        return 2;
    }
    // The link is impaired once, before any run starts, and stays impaired for every run of this
    // process.
    if (parser.isSet(lossOption) || parser.isSet(rateOption)) {
        impairment =
            impairLink(parser.value(lossOption).toDouble(), parser.value(burstOption).toDouble(),
                       parser.value(rateOption).toDouble());
        if (impairment.isEmpty())
            return 2;
    }
    // The application's sender is prepared only when its column is requested; runs receive its
    // start function through the config.
    if (std::find(senders.begin(), senders.end(), RunConfig::Sender::App) != senders.end()) {
        AppSender::prepareProcess();
        base.appSender = &AppSender::start;
    }

    // These engine settings are shared by both peers in this process: no STUN server, and ICE
    // limited to the one --ice-address when that is not empty.
    rtc::EngineOptions options =
        rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
    options.stunServer.clear(); // both peers are on this machine
    if (!base.iceAddress.isEmpty())
        options.localAddresses = {base.iceAddress};
    try {
        rtc::initialize(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench: media engine unavailable: %s\n", e.what());
        return 1;
    }

    // Stays 1 unless runAll completes and hands over its code; the callback then stops the event
    // loop.
    int exitCode = 1;
    QCoro::connect(runAll(modes, senders, base, impairment), &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::quit();
    });
    app.exec();
    // After the loop ends, the installed engine is replaced by null while the application object
    // still exists.
    rtc::Engine::install(nullptr);
    return exitCode;
}
