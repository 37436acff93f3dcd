// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "cpu_usage.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoSink>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ReceiverSession;
class SignalingServer;
namespace rtc {
class VideoRenderer;
}

struct RunConfig
{
    // Floor: the screen's capture and encoder decoded in one pipeline, no WebRTC (FloorRun).
    // Pattern: the test sender's own stamped picture, through the application's sending manager.
    // Screen: the test sender capturing a stamped screen through the sending manager.
    // App: the whole sender application (its window, sender tab, sharing flow) in this process.
    // Chromium: the browser page sharing the stamped screen.
    enum class Sender { Floor, Pattern, Screen, App, Chromium };
    // Where a screen sender captures: a private Xvfb of the run's size, or the Wayland desktop
    // this benchmark runs in (its ScreenCast portal).
    enum class Capture { X11, Wayland };

    Sender sender = Sender::Pattern;
    Capture capture = Capture::X11;
    int width = 1280;
    int height = 720;
    int fps = 30;
    int bitrateKbps = 4000;
    QString pattern; // the test sender's videotestsrc pattern; empty for its default
    std::chrono::milliseconds warmup{2000};
    std::chrono::milliseconds measure{10000};
    std::chrono::milliseconds firstFrameLimit{30000};
    QString iceAddress; // the one address both peers gather ICE candidates on
    QString senderProgram;
    QString painterProgram;
    QString chromiumScript;
    QString chromiumProgram;
    // Starts the App sender in this process against the run's server; what it returns lives
    // until the run ends. `fail` ends the run with a reason.
    using InProcessSender = std::function<std::unique_ptr<QObject>(
        const RunConfig &config, quint16 serverPort, const QString &pin,
        std::function<void(const QString &)> fail)>;
    InProcessSender appSender;

    QString label() const;
    static QString senderName(Sender sender, Capture capture = Capture::X11);
};

struct RunResult
{
    QString error;                 // empty when the run measured something
    std::vector<double> latencyMs; // one per distinct frame, in arrival order
    quint64 distinctFrames = 0;
    quint64 lostFrames = 0;
    quint64 unreadableFrames = 0;
    quint64 repeatedFrames = 0;
    double windowSeconds = 0;
    double cpuPercent = -1;   // receiver process (or the floor's), of one core
    double firstFrameMs = -1; // offer received → first decoded frame shown
    // The sender joined ("joined" here, just before its "paired") → first decoded frame shown.
    double pairedToFirstFrameMs = -1;
    double senderCpuPercent = -1;    // the sender's own process, of one core; -1 when not apart
    quint64 heldEarlyCandidates = 0; // came before the answer: added once it was made
    QSize frameSize;
    QString codec;
    // The longest time between two distinct decoded frames while measuring (a freeze).
    double longestGapMs = 0;
    // What the sender said about its video every second ("stats" lines): seconds since the first
    // decoded frame (negative before it), its target and sent bit rates, packets sent again and
    // asked for again.
    struct SenderSample
    {
        double seconds = 0;
        double targetBitrate = 0;
        double sentBitrate = 0;
        double retransmitted = 0;
        double nacks = 0;         // retransmission requests the receiver sent, since the start
        double framesEncoded = 0; // since the start
    };
    std::vector<SenderSample> senderSamples;
    // Loss repair as the two descriptions name it and as the receiver counted it, read at the end
    // of the measuring window: which side lacks what when nothing was retransmitted.
    struct Repair
    {
        // The video line's retransmission lines of the sender's offer and of our answer: the RTX
        // format and what it repairs, NACK feedback, the SSRC pairs (FID group).
        QStringList offerLines;
        QStringList answerLines;
        // One per RTP stream the receiver knows (a retransmission stream has no kind).
        struct Inbound
        {
            quint32 ssrc = 0;
            QString kind;
            double packetsReceived = 0;
            double packetsLost = 0;
            double nackCount = 0;              // NACK packets the receiver sent about this stream
            double retransmissionRequests = 0; // packets its jitter buffer asked for again
            double retransmittedReceived = 0;  // RTX packets the receiver took in (all streams)
        };
        std::vector<Inbound> inbound;
        QString transport; // the local candidates' protocol of the receiver's pairs: udp, tcp
        bool read = false;
        // The SSRCs the offer pairs (media, RTX), from its FID group; empty when it names none.
        QList<QPair<quint32, quint32>> offeredPairs() const;
        // One line for a log or the table: the offer's pairs, the receiver's streams.
        QString summary() const;
    };
    Repair repair;
    // When the measuring window began, in the samples' seconds.
    double windowStartSeconds = 0;
    // Frames the sender encoded during the measuring window, from its samples; -1 when unknown.
    double framesSentInWindow() const;
    // Mean target (or, without one, sent) bit rate over the last `seconds` of the samples.
    double settledBitrate(double seconds = 5) const;

    double percentile(double p) const;
    double framesPerSecond() const;
};

// One measurement: the real signaling server and the application's receiving side (its
// ReceiverSession, answering with the engine's own connection and renderer) in this process, a
// sender in another (or the application's sender screen in this one), every decoded frame's
// stamp read and compared with the clock.
class LatencyRun : public QObject
{
    Q_OBJECT

public:
    explicit LatencyRun(RunConfig config, QObject *parent = nullptr);
    ~LatencyRun() override;

    void start();

Q_SIGNALS:
    void finished(const RunResult &result);

private:
    enum class Phase { Waiting, WarmingUp, Measuring, Done };

    void _onStreamStarted(const QString &senderId);
    rtc::VideoRenderer *_renderer() const;
    void _startSender(const QString &pin);
    QStringList _testSenderArguments(const QString &pin) const;
    void _startOnPrivateScreen(const QString &pin);
    void _startScreenSender(const QString &pin, const QString &display);
    QProcess *_spawn(const QString &program, const QStringList &arguments,
                     const QString &display = {}, const QString &platform = {});
    void _onFrame(const QVideoFrame &frame);
    void _readSenderOutput(QProcess *process);
    void _beginMeasuring();
    void _fail(const QString &error);
    void _finish();
    QCoro::Task<> _tearDown();
    QCoro::Task<> _readRepair();

    RunConfig _config;
    RunResult _result;
    Phase _phase = Phase::Waiting;
    QTemporaryDir _tlsDir; // the server's certificate, made for this run
    std::unique_ptr<SignalingServer> _server;
    std::unique_ptr<ReceiverSession> _session;
    QVideoSink _sink;
    std::unique_ptr<QObject> _inProcessSender;
    QString _senderId;                          // the one sender of the run: the first that offers
    std::vector<QPointer<QProcess>> _processes; // started in this order, ended in reverse
    QTimer _phaseTimer;
    QTimer _deadline;
    QElapsedTimer _sinceOffer;
    QElapsedTimer _sinceJoined;
    QPointer<QProcess> _senderProcess;
    bench::CpuMeter _cpu;
    bench::CpuMeter _senderCpu;
    bool _haveCounter = false;
    quint32 _firstCounter = 0;
    quint32 _lastCounter = 0;
    QElapsedTimer _window;
    QElapsedTimer _sinceFirstFrame;
    qint64 _lastDistinctNs = -1;
};

// Children end with this process even when it dies without tearing down (a crash, a kill): an
// orphaned X server or browser would outlive the run.
void endWithParent(QProcess *process);
