// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Our sender to our receiver, and Chromium to our receiver, through the real signaling server over
// a link that loses packets: nftables drops a random share of every UDP datagram in a network
// namespace made for this run (media and RTCP, both directions), or polices UDP to a rate. Lost
// packets must be asked for again and repaired (NACK/RTX) so that the picture keeps flowing, and a
// link that carries less than the sender's bit rate must bring the sender's target under it.
// The sender is the stamped test sender (the application's own sending path); every decoded
// frame's stamp says which frame it was, so frames that never came are counted. The measuring is
// the latency benchmark's (bench/latency, LatencyRun), so the test and the benchmark's --loss and
// --rate figures agree.
#include "core/webrtc/engine/engine.h"
#include "latency_run.h"
#include "test_netns.h"

#include <QCoro/QCoroSignal>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Replaces this namespace's impairment with `rules` (nft statements for the output hook).
bool impair(const QString &rules)
{
    QProcess nft;
    nft.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    nft.write(QStringLiteral("table inet glimmora_test\ndelete table inet glimmora_test\n"
                             "table inet glimmora_test {\n chain out {\n"
                             "  type filter hook output priority 0; policy accept;\n%1\n }\n}\n")
                  .arg(rules)
                  .toUtf8());
    nft.closeWriteChannel();
    if (!nft.waitForFinished(10000) || nft.exitCode() != 0) {
        qWarning() << "nft:" << nft.readAllStandardError();
        return false;
    }
    return true;
}

const char *const threePercentLoss = "meta l4proto udp numgen random mod 1000 < 30 drop";
// The same share in runs, as Wi-Fi loses: 10 datagrams in a row out of every 333 of RTP and RTCP
// (first two bits: version 2), one counter for media and feedback in both directions. ICE and DTLS
// are spared: counted in datagrams, a run would swallow a handshake flight and its retransmissions
// over seconds (the benchmark's --burst says more).
const char *const threePercentInRuns = "meta l4proto udp @th,64,2 2 numgen inc mod 333 < 10 drop";
const char *const fourMbitPolicer = "meta l4proto udp limit rate over 500 kbytes/second drop";

QString namespaceAddress()
{
    for (const auto &entry : QNetworkInterface::allAddresses()) {
        if (entry.protocol() == QAbstractSocket::IPv4Protocol && !entry.isLoopback())
            return entry.toString();
    }
    return {};
}

// Decoded frames against the frames that went on the link. Two counts, each wrong one way: the
// sender's encoded frames leave out what its encoder skipped on a loaded machine (never on the
// link, so not lost), but an encoder that repeats an unchanged picture (a browser's) counts frames
// twice; the stamps between the first and the last one seen count a skipped frame as lost, and a
// repeated one once. The larger share is the one without the error.
double decodedShare(const RunResult &r)
{
    const double byStamps = double(r.distinctFrames) / double(r.distinctFrames + r.lostFrames);
    const double sent = r.framesSentInWindow();
    if (sent > 0)
        return std::max(byStamps, std::min(1.0, double(r.distinctFrames) / sent));
    return byStamps;
}

QString describe(const RunResult &r)
{
    QString samples;
    for (const auto &s : r.senderSamples)
        samples += QStringLiteral(" %1s:%2/%3")
                       .arg(s.seconds, 0, 'f', 1)
                       .arg(s.targetBitrate / 1e6, 0, 'f', 2)
                       .arg(s.sentBitrate / 1e6, 0, 'f', 2);
    return QStringLiteral("%1 decoded of %7 sent (%8 %), %2 stamps missing, %9 unreadable at "
                          "%10x%11, longest gap %3 ms, p95 %4 ms, codec %5; sender target/sent "
                          "Mbit/s:%6")
        .arg(r.distinctFrames)
        .arg(r.lostFrames)
        .arg(r.longestGapMs, 0, 'f', 0)
        .arg(r.percentile(0.95), 0, 'f', 1)
        .arg(r.codec, samples)
        .arg(r.framesSentInWindow(), 0, 'f', 0)
        .arg(decodedShare(r) * 100, 0, 'f', 1)
        .arg(r.unreadableFrames)
        .arg(r.frameSize.width())
        .arg(r.frameSize.height());
}

} // namespace

class LossyLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            QSKIP("nft is not installed (nftables)");
        if (!impair({}))
            QSKIP("nftables cannot filter in this namespace");
        _address = namespaceAddress();
        QVERIFY(!_address.isEmpty());
        // As the application starts its engine.
        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear();
        options.localAddresses = {_address};
        rtc::initialize(options);
    }

    void cleanupTestCase() { rtc::Engine::install(nullptr); }

    void ourSenderThroughLoss_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::newRow("random") << QString::fromLatin1(threePercentLoss);
        QTest::newRow("in runs of 10") << QString::fromLatin1(threePercentInRuns);
    }

    // 3 % of datagrams lost each way, at random or in runs: retransmissions repair nearly every
    // frame, and the picture never freezes for long.
    void ourSenderThroughLoss()
    {
        QFETCH(QString, rules);
        QVERIFY(impair(rules));
        const RunResult r = run(config(RunConfig::Sender::Pattern));
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        qInfo().noquote() << describe(r);
        qInfo().noquote() << r.repair.summary();
        // The share runs over the lossy UDP, never over a TCP pair that a lost UDP check let win
        // (then nothing is lost and nothing repaired, and the rest of this test proves nothing;
        // it was 3 runs in 15 at 5 % loss while ICE also gathered TCP candidates).
        QCOMPARE(r.repair.transport, QStringLiteral("udp"));
        // Generous bounds for a shared machine: a quiet one decodes 96-100 % with gaps under
        // 150 ms, and the benchmark (--loss) prints the figures.
        QVERIFY2(r.distinctFrames > 200 && decodedShare(r) >= 0.90, qPrintable(describe(r)));
        QVERIFY2(r.longestGapMs <= 1000, qPrintable(describe(r)));
        // The losses are repaired by retransmission, not only by keyframes. (It once failed in
        // some runs: the offer named another SSRC than the stream's when the encoder's first
        // caps came after it, and the retransmitter did not know the stream.)
        QVERIFY2(!r.senderSamples.empty() && r.senderSamples.back().retransmitted > 0,
                 qPrintable(QStringLiteral("asked %1 times: %2; %3")
                                .arg(r.senderSamples.empty() ? 0 : r.senderSamples.back().nacks)
                                .arg(describe(r), r.repair.summary())));
    }

    // UDP policed to 4 Mbit/s under the scrolling test picture and a 6 Mbit/s ceiling, which
    // the picture fills: the target falls under the policer's rate within 10 s and frames keep
    // coming. (Noise would not do: x264 cannot squeeze it anywhere near its target.)
    void ourSenderUnderAPolicer()
    {
        QVERIFY(impair(QString::fromLatin1(fourMbitPolicer)));
        RunConfig c = config(RunConfig::Sender::Pattern);
        c.bitrateKbps = 6000;
        c.warmup = 1000ms;
        c.measure = 14000ms;
        const RunResult r = run(c);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        qInfo().noquote() << describe(r);
        bool sawTheLimit = false;
        for (const auto &s : r.senderSamples)
            sawTheLimit = sawTheLimit || s.sentBitrate > 4.2e6;
        if (!sawTheLimit) {
            // A loaded machine's encoder may never reach the policer's rate: then there is
            // nothing to adapt to, and a pass would say nothing.
            QSKIP(
                qPrintable(QStringLiteral("the sender never sent above 4 Mbit/s: ") + describe(r)));
        }
        QVERIFY2(r.distinctFrames >= 10 * 14,
                 qPrintable(describe(r))); // at least 10 fps on average
        // Below the policer's rate within 10 s (measured: 4.7 to 5.9 s on a quiet machine, 7.8 s
        // with two busy loops beside it; the benchmark prints such figures).
        bool settled = false;
        for (const auto &s : r.senderSamples) {
            if (s.seconds >= 10) {
                settled = true;
                QVERIFY2(s.targetBitrate > 0 && s.targetBitrate < 4e6, qPrintable(describe(r)));
            }
        }
        QVERIFY2(settled, qPrintable(describe(r)));
    }

    // Chromium as the sender on the same lossy link: our receiver's NACKs make it retransmit.
    void chromiumSenderThroughRandomLoss()
    {
        // The run shows the stamped screen on a private Xvfb, which Chromium shares.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        if (!QFile::exists(QStringLiteral("/usr/bin/chromium")))
            QSKIP("/usr/bin/chromium is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            QSKIP("node is not installed");
        if (!QFile::exists(QStringLiteral(GLIMMORA_SOURCE_DIR "/node_modules/playwright-core")))
            QSKIP("playwright-core is not installed (npm ci)");
        QVERIFY(impair(QString::fromLatin1(threePercentLoss)));
        const RunResult r = run(config(RunConfig::Sender::Chromium));
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        qInfo().noquote() << describe(r);
        // The same generous bound as for our own sender (the benchmark holds the figures to the
        // goal of 95 %): a stamp counts as missing also when the browser's capture or encoder
        // skipped it on a loaded machine (94.3 % in one run beside a sanitizer build, with no
        // smeared frame and a longest gap of 348 ms).
        QVERIFY2(r.distinctFrames > 100 && decodedShare(r) >= 0.90, qPrintable(describe(r)));
        // A frame that is shown is a whole one, not a picture smeared by a lost reference (which
        // showed as hundreds of frames whose stamp could not be read; a torn capture may spoil one
        // now and then).
        QVERIFY2(r.unreadableFrames <= 10, qPrintable(describe(r)));
        QVERIFY2(!r.senderSamples.empty() && r.senderSamples.back().retransmitted > 0,
                 qPrintable(describe(r)));
    }

private:
    RunConfig config(RunConfig::Sender sender) const
    {
        RunConfig c;
        c.sender = sender;
        c.width = 1280;
        c.height = 720;
        c.fps = 30;
        c.bitrateKbps = 4000;
        c.warmup = 2000ms;
        c.measure = 12000ms;
        c.firstFrameLimit = 40000ms;
        c.iceAddress = _address;
        c.senderProgram = QStringLiteral(GLIMMORA_TEST_SENDER);
        c.painterProgram = QStringLiteral(GLIMMORA_STAMP_WINDOW);
        c.chromiumScript = QStringLiteral(GLIMMORA_CHROMIUM_SCRIPT);
        c.chromiumProgram = QStringLiteral("/usr/bin/chromium");
        return c;
    }

    RunResult run(const RunConfig &c)
    {
        LatencyRun latencyRun(c);
        RunResult result;
        bool done = false;
        connect(&latencyRun, &LatencyRun::finished, this, [&](const RunResult &r) {
            result = r;
            done = true;
        });
        latencyRun.start();
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!done)
            result.error = QStringLiteral("the run did not finish within two minutes");
        return result;
    }

    QString _address;
};

int main(int argc, char **argv)
{
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    QGuiApplication app(argc, argv);
    LossyLinkTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lossy_link.moc"
