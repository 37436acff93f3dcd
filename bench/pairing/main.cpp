// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pairing benchmark: starts the headless signaling server as its own process, runs senders
// through pairing and one offer/answer/ICE round with receivers, and holds many challenged but
// silent sender connections open to see what they cost the server in memory. Prints figures and
// judges none of them.

#include "event_wait.h"
#include "statistics.h"
#include "pairing_run.h"
#include "server_process.h"
#include "waiting_connections.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <optional>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
// Marks that the rlimit calls are available, which selects the branch of raiseOpenFileLimit that
// reads and raises the limit.
#define GLIMMORA_HAVE_RLIMIT 1
#endif

namespace {

// Parsed command-line values; parseArguments overwrites every default given here.
struct Settings
{
    QString server;
    PairingRun::Options pairing;
    int waiting = 1000;
    int waitingRounds = 2;
    int openAtOnce = 50;
    std::chrono::seconds timeout{300};
};

// Checks each numeric option against its range and reports every bad one before returning, so all
// mistakes show at once. Any bad value gives nullopt, and main exits with 2. --smoke then
// overrides the sender count, waiting count, rounds and timeout, but not the other values, and it
// does not rescue invalid input.
std::optional<Settings> parseArguments(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times pairing and relaying on the Glimmora signaling server and measures its memory "
        "with many connections waiting to authenticate."));
    parser.addHelpOption();
    const auto option = [&parser](const char *name, const char *description, const char *value,
                                  const char *fallback) {
        QCommandLineOption opt(QString::fromLatin1(name), QString::fromLatin1(description),
                               QString::fromLatin1(value), QString::fromLatin1(fallback));
        parser.addOption(opt);
        return opt;
    };
    const auto senders = option("senders", "Senders to pair (0 skips pairing).", "n", "200");
    const auto receivers =
        option("receivers", "Receivers (rooms); senders are spread over them.", "n", "1");
    const auto parallel =
        option("parallel", "Senders of one receiver pairing at once, 1 to 4.", "n", "4");
    const auto ice = option("ice", "ICE candidates sent each way per sender.", "n", "2");
    const auto version = option("pairing-version",
                                "1: PIN proof over ws (the page); 2: SPAKE2 over wss (the app).",
                                "n", "1");
    const auto waiting =
        option("waiting", "Challenged, silent sender connections to hold (0 skips).", "n", "1000");
    const auto rounds = option("waiting-rounds", "Times to open and close those.", "n", "2");
    const auto opening = option(
        "opening", "Connection handshakes in flight at once while opening those.", "n", "50");
    const auto server =
        option("server", "The glimmora-server program to run.", "path", GLIMMORA_SERVER_PROGRAM);
    const auto timeout =
        option("timeout", "Give up on a phase after this many seconds.", "s", "300");
    const QCommandLineOption smoke(
        QStringLiteral("smoke"),
        QStringLiteral("A few seconds' run for CI: 20 senders, 100 waiting connections, one "
                       "round, 60 s limit (the exit code says whether it ran)."));
    parser.addOption(smoke);
    parser.process(app);

    Settings settings;
    bool ok = true;
    // Reads an integer option. Text that is not a whole number, or a value outside min..max,
    // prints the option's first name and clears ok; the value is still returned.
    const auto number = [&](const QCommandLineOption &opt, int min, int max) {
        bool valid = false;
        const int value = parser.value(opt).toInt(&valid);
        if (!valid || value < min || value > max) {
            std::fprintf(stderr, "--%s must be a whole number from %d to %d\n",
                         qPrintable(opt.names().constFirst()), min, max);
            ok = false;
        }
        return value;
    };
    settings.pairing.senders = number(senders, 0, 100000);
    settings.pairing.receivers = number(receivers, 1, 10000);
    settings.pairing.parallel = number(parallel, 1, 4);
    settings.pairing.iceCandidates = number(ice, 0, 100);
    settings.pairing.pairingVersion = number(version, 1, 2);
    settings.waiting = number(waiting, 0, 100000);
    settings.waitingRounds = number(rounds, 1, 100);
    settings.openAtOnce = number(opening, 1, 1000);
    settings.timeout = std::chrono::seconds(number(timeout, 1, 86400));
    settings.server = parser.value(server);
    if (parser.isSet(smoke)) {
        settings.pairing.senders = 20;
        settings.waiting = 100;
        settings.waitingRounds = 1;
        settings.timeout = std::chrono::seconds(60);
    }
    if (!ok)
        return std::nullopt;
    return settings;
}

// Both this process and the server (which inherits the limit) hold one descriptor per
// connection; the usual soft limit of 1024 is too low for a thousand of them. Returns the limit
// now in force, or `wanted` where the system has no such limit.
unsigned long long raiseOpenFileLimit(unsigned long long wanted)
{
#ifdef GLIMMORA_HAVE_RLIMIT
    rlimit limit{};
    // If the limit cannot be read, wanted is returned as if it were in force.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur < wanted) {
        const rlim_t before = limit.rlim_cur;
        // The soft limit can only rise as far as the hard limit. Wanting 1261 with a hard limit of
        // 4096 sets 1261; with a hard limit of 1024 it stays at most 1024.
        limit.rlim_cur = std::min(rlim_t(wanted), limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            std::printf("open-file limit: raised from %llu to %llu\n",
                        static_cast<unsigned long long>(before),
                        static_cast<unsigned long long>(limit.rlim_cur));
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // The limit is read back after the attempt, so a failed setrlimit reports the unchanged value.
    return limit.rlim_cur;
#else
    return wanted;
#endif
}

// A negative size means the figure could not be read, and prints "n/a"; 3072 KiB prints "3.0 MiB".
QString mib(qint64 kib)
{
    return kib < 0 ? QStringLiteral("n/a")
                   : QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

// Prints count, median, p99, min and max on one aligned line, or "no samples" for an empty list.
void printSummary(const char *label, const std::vector<double> &values)
{
    const bench::Summary s = bench::summarize(values);
    if (s.count == 0) {
        std::printf("  %-38s no samples\n", label);
        return;
    }
    std::printf("  %-38s n=%-6zu median %7.3f  p99 %7.3f  (min %.3f, max %.3f)\n", label, s.count,
                s.median, s.p99, s.min, s.max);
}

void printMemory(const char *label, const ServerProcess::Memory &memory)
{
    std::printf("  %-36s VmRSS %10s   VmHWM %10s   open files %s\n", label,
                qPrintable(mib(memory.rssKiB)), qPrintable(mib(memory.hwmKiB)),
                memory.openFiles < 0 ? "n/a" : qPrintable(QString::number(memory.openFiles)));
}

// Holds the challenged connections, then lets them go, `rounds` times: a second round that ends
// near the first one's peak shows that the server gives back what the connections held.
bool runWaitingPhase(ServerProcess &server, const Settings &settings)
{
    std::printf("\n== %d sender connections challenged, none authenticating ==\n",
                settings.waiting);
    const ServerProcess::Memory before = server.memory();
    printMemory("before (idle server):", before);

    bool allChallenged = true;
    // Each round builds fresh connections, opens them with at most openAtOnce handshakes at a
    // time, samples memory, closes them and samples again. The rounds stop early once the server
    // process is gone.
    for (int round = 1; round <= settings.waitingRounds && server.isRunning(); ++round) {
        WaitingConnections connections(server.port(), settings.waiting, settings.openAtOnce);
        // The server drops silent senders 30 s after their challenge: every connection must be
        // open and sampled well inside that.
        const bool opened = connections.open(std::chrono::seconds(25));
        // A round counts only if opening finished within 25 s and no connection failed; one bad
        // round makes the whole phase false.
        allChallenged = allChallenged && opened && connections.outcome().failed == 0;
        bench::pause(std::chrono::milliseconds(500)); // let the server finish its writes
        const ServerProcess::Memory peak = server.memory();
        const auto &outcome = connections.outcome();
        std::printf("  round %d: challenged %d of %d, failed %d, in %.0f ms (%d handshakes at "
                    "once)%s; %d still open when sampled, %d closed by the server before\n",
                    round, outcome.challenged, settings.waiting, outcome.failed, outcome.openingMs,
                    settings.openAtOnce, opened ? "" : " -- TIMED OUT", connections.openCount(),
                    outcome.closedEarly);
        printMemory("  with the connections waiting:", peak);
        // Growth is measured against the idle figure taken before the first round, not against the
        // previous round. For example, 30720 KiB idle, a 51200 KiB peak and 1000 challenged give
        // 20.5 KiB per connection. It is skipped when either reading failed or nothing was
        // challenged.
        if (before.rssKiB >= 0 && peak.rssKiB >= 0 && outcome.challenged > 0)
            std::printf("    growth over idle: %s, %.1f KiB per waiting connection\n",
                        qPrintable(mib(peak.rssKiB - before.rssKiB)),
                        double(peak.rssKiB - before.rssKiB) / outcome.challenged);
        connections.close(std::chrono::seconds(15));
        bench::pause(std::chrono::seconds(1));
        printMemory("  1 s after they closed:", server.memory());
    }
    // True only if every round challenged every connection without failure and the server is still
    // running.
    return allChallenged && server.isRunning();
}

// Points the pairing options at the server's port. Receivers connect first, with a 30 s limit, and
// a failure there ends the phase. Then the senders run until they are done or the timeout passes,
// and the collected timings are printed.
bool runPairingPhase(ServerProcess &server, const Settings &settings)
{
    PairingRun::Options options = settings.pairing;
    options.port = server.port();
    std::printf("\n== %d senders pairing (version %d), one offer/answer/ICE round each ==\n",
                options.senders, options.pairingVersion);
    std::printf("  %d receiver(s), one room each; at most %d sender(s) of a receiver at once\n"
                "  (a room holds 4); each sender leaves after its round and its place goes to\n"
                "  the next once the receiver has seen \"left\"; %d ICE candidate(s) each way\n",
                options.receivers, options.parallel, options.iceCandidates);

    PairingRun run(options);
    if (!run.connectReceivers(std::chrono::seconds(30))) {
        std::printf("  FAILED: %s\n", qPrintable(run.errorString()));
        return false;
    }
    const bool finished = run.run(settings.timeout);
    const auto &r = run.results();
    // The rate is completed senders per second of wall time: 200 in 4000 ms gives 50.0, and zero
    // wall time prints 0.0.
    std::printf("  %d of %d senders completed in %.0f ms (%.1f senders/s)\n", r.completed,
                options.senders, r.wallMs, r.wallMs > 0 ? r.completed * 1000.0 / r.wallMs : 0.0);
    for (const auto &[what, count] : r.failures)
        std::printf("  failed: %d x %s\n", count, qPrintable(what));
    if (!finished)
        std::printf("  STOPPED: %s\n", qPrintable(run.errorString()));
    std::printf("  times in ms:\n");
    printSummary("pairing (socket opened -> \"paired\")", r.pairingMs);
    printSummary("  of which opened -> \"challenge\"", r.challengeMs);
    printSummary("relay offer (sender -> receiver)", r.offerMs);
    printSummary("relay ice (sender -> receiver)", r.senderIceMs);
    printSummary("relay answer (receiver -> sender)", r.answerMs);
    printSummary("relay ice (receiver -> sender)", r.receiverIceMs);
    std::vector<double> all;
    // Pools the four relay directions into one list; the pairing and challenge times are kept out
    // of it.
    for (const auto *part : {&r.offerMs, &r.senderIceMs, &r.answerMs, &r.receiverIceMs})
        all.insert(all.end(), part->begin(), part->end());
    printSummary("relay, all messages", all);
    return finished;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-bench-pairing"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // show each phase as it ends, also through a pipe
    const auto settings = parseArguments(app);
    if (!settings)
        return 2;

    // Counts one descriptor per waiting connection, one per receiver plus one per sender it pairs
    // at once, and 256 spare. With the defaults this is 1000 + 1 * (1 + 4) + 256 = 1261. Falling
    // short only prints a warning.
    const rlim_t wanted = rlim_t(settings->waiting) +
                          rlim_t(settings->pairing.receivers) * (1 + settings->pairing.parallel) +
                          256;
    const rlim_t limit = raiseOpenFileLimit(wanted);
    if (limit < wanted)
        std::printf("warning: open-file limit %llu is below the %llu this run needs; expect "
                    "failed connections\n",
                    static_cast<unsigned long long>(limit),
                    static_cast<unsigned long long>(wanted));

    ServerProcess server;
    if (!server.start(settings->server, std::chrono::seconds(10))) {
        std::fprintf(stderr, "Cannot start %s: %s\n", qPrintable(settings->server),
                     qPrintable(server.errorString()));
        return 1;
    }
    std::printf("server: %s, pid %lld, 127.0.0.1 port %u\n", qPrintable(settings->server),
                static_cast<long long>(server.pid()), unsigned(server.port()));
    bench::pause(std::chrono::milliseconds(300));

    bool ok = true;
    // The waiting phase runs first. Pairing runs only while the server is still alive, and ok
    // combines both phases, so either failure gives exit code 1.
    if (settings->waiting > 0)
        ok = runWaitingPhase(server, *settings);
    if (server.isRunning() && settings->pairing.senders > 0)
        ok = runPairingPhase(server, *settings) && ok;

    std::printf("\n== server ==\n");
    printMemory("at the end:", server.memory());
    // The text returned by stop() is printed as the server's final status.
    std::printf("  %s\n", qPrintable(server.stop()));
    return ok ? 0 : 1;
}
