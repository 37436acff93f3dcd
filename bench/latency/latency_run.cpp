// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "latency_run.h"

#include "core/server/signaling_server.h"
#include "core/session/receiver_session.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/engine/video_renderer.h"
#include "core/webrtc/webrtc_manager.h"
#include "frame_stamp_reader.h"
#include "stamp_pattern.h"
#include "statistics.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QVideoFrame>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using glimmora::Json;

namespace {

// The encoding name of the first video format the answer accepted ("H264", "VP8", ...).
QString videoCodecOf(const QString &sdp)
{
    // SDP lines end in CRLF, but a bare LF is accepted as well, so descriptions from either side
    // split the same way.
    const QStringList lines = sdp.split(QRegularExpression(QStringLiteral("\r?\n")));
    QString payloadType;
    bool inVideo = false;
    for (const QString &line : lines) {
        // Each media line starts a new section, so an rtpmap line is matched only against the
        // section it belongs to.
        if (line.startsWith(QStringLiteral("m="))) {
            inVideo = line.startsWith(QStringLiteral("m=video"));
            const QStringList parts = line.split(QLatin1Char(' '));
            // The fourth field of a media line is its first listed format. For example, "m=video 9
            // UDP/TLS/RTP/SAVPF 96 97" gives "96". Any other section clears the payload type, so
            // nothing matches until the next video line.
            payloadType = inVideo && parts.size() > 3 ? parts[3] : QString();
        } else if (inVideo && !payloadType.isEmpty() &&
                   line.startsWith(QStringLiteral("a=rtpmap:") + payloadType + QLatin1Char(' '))) {
            // "a=rtpmap:96 H264/90000" yields "H264/90000" after the first space and then "H264"
            // before the slash. The space that follows the payload type in the prefix keeps "96"
            // from matching a line for "960".
            return line.section(QLatin1Char(' '), 1).section(QLatin1Char('/'), 0, 0);
        }
    }
    // This is reached when there is no video section, the video line names fewer than four fields,
    // or its first format has no rtpmap line.
    return QStringLiteral("?");
}

// The video line's lines about retransmission: the RTX format and the format it repairs, NACK
// feedback, and the SSRC pairs of media and retransmission (FID group).
QStringList retransmissionLines(const QString &sdp)
{
    // Lines are collected from every video section, in the order they appear in the description.
    QStringList found;
    bool inVideo = false;
    for (const QString &line : sdp.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        // A media line of any other kind ends collection until the next video line.
        if (line.startsWith(QStringLiteral("m=")))
            inVideo = line.startsWith(QStringLiteral("m=video"));
        else if (inVideo && ((line.startsWith(QStringLiteral("a=rtpmap:")) &&
                              line.contains(QStringLiteral(" rtx/"))) ||
                             (line.startsWith(QStringLiteral("a=fmtp:")) &&
                              line.contains(QStringLiteral("apt="))) ||
                             (line.startsWith(QStringLiteral("a=rtcp-fb:")) &&
                              line.endsWith(QStringLiteral(" nack"))) ||
                             line.startsWith(QStringLiteral("a=ssrc-group:FID"))))
            found << line;
    }
    return found;
}

// The name comes from Qt's meta-object data for the enum. A value without a key gives an empty
// string.
QString reasonName(ReceiverSession::Reason reason)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<ReceiverSession::Reason>().valueToKey(int(reason)));
}

} // namespace

void endWithParent(QProcess *process)
{
    // The modifier runs in the child between fork and exec, so the death signal is set on the
    // child itself.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

QString RunConfig::senderName(Sender sender, Capture capture)
{
    // The capture kind changes the name only for the Screen sender.
    switch (sender) {
    case Sender::Floor:
        return QStringLiteral("floor");
    case Sender::Pattern:
        return QStringLiteral("pattern");
    case Sender::Screen:
        return capture == Capture::Wayland ? QStringLiteral("screen (Wayland)")
                                           : QStringLiteral("screen");
    case Sender::App:
        return QStringLiteral("app");
    case Sender::Chromium:
        return QStringLiteral("Chromium");
    }
    // This is reached only for a value outside the enum's named members.
    return {};
}

QString RunConfig::label() const
{
    // For example, height 720, fps 30 and Sender::Screen with Wayland capture give "720p30 screen
    // (Wayland)".
    return QStringLiteral("%1p%2 %3").arg(height).arg(fps).arg(senderName(sender, capture));
}

double RunResult::percentile(double p) const
{
    return bench::percentile(latencyMs, p);
}

double RunResult::framesPerSecond() const
{
    // For example, 300 distinct frames in a 10 s window give 30. The result is -1 when the window
    // never began, because windowSeconds is set only by _finish while measuring.
    return windowSeconds > 0 ? double(distinctFrames) / windowSeconds : -1;
}

double RunResult::settledBitrate(double seconds) const
{
    // Without samples the answer is NaN, not 0, so "no data" is not read as a zero bit rate.
    if (senderSamples.empty())
        return std::nan("");
    const double end = senderSamples.back().seconds;
    double sum = 0;
    int n = 0;
    for (const auto &sample : senderSamples) {
        // The span is measured back from the last sample's time. With samples at 8 to 12 s and
        // seconds = 5, every sample at 7 s or later counts, so all five are averaged.
        if (sample.seconds >= end - seconds) {
            // A sample with no target (0) contributes its sent rate instead.
            sum += sample.targetBitrate > 0 ? sample.targetBitrate : sample.sentBitrate;
            ++n;
        }
    }
    return n ? sum / n : std::nan("");
}

double RunResult::framesSentInWindow() const
{
    // The sender's cumulative count, read off between its once-a-second samples (or a little
    // past the last two: the window may end between the last sample and the next).
    std::vector<const SenderSample *> counted;
    for (const auto &s : senderSamples) {
        // Only samples with an encoded count, at strictly rising times, are kept. The -1 time
        // shared by every sample before the first frame therefore leaves at most one entry.
        if (s.framesEncoded > 0 && (counted.empty() || s.seconds > counted.back()->seconds))
            counted.push_back(&s);
    }
    auto at = [&counted](double t) -> double {
        // The count is unknown with fewer than two samples, before the first sample, or more than
        // 1.5 s after the last.
        if (counted.size() < 2 || t < counted.front()->seconds || t > counted.back()->seconds + 1.5)
            return -1;
        size_t i = 1;
        // This finds the first later sample at or past t. Past the last sample it stays on the
        // last pair, which extrapolates the last pair's rate.
        while (i + 1 < counted.size() && counted[i]->seconds < t)
            ++i;
        const SenderSample &a = *counted[i - 1];
        const SenderSample &b = *counted[i];
        // Linear interpolation between a and b: samples at 3 s (90 frames) and 4 s (120 frames)
        // give 90 + 0.5 × 30 = 105 at t = 3.5.
        return a.framesEncoded +
               (t - a.seconds) / (b.seconds - a.seconds) * (b.framesEncoded - a.framesEncoded);
    };
    const double start = at(windowStartSeconds);
    const double end = at(windowStartSeconds + windowSeconds);
    // If either end of the window is unknown, or the count went down across it, the result is -1.
    return start >= 0 && end >= start ? end - start : -1;
}

QList<QPair<quint32, quint32>> RunResult::Repair::offeredPairs() const
{
    QList<QPair<quint32, quint32>> pairs;
    for (const QString &line : offerLines) {
        // The trailing space keeps other group semantics that begin with "FID" from matching.
        if (!line.startsWith(QStringLiteral("a=ssrc-group:FID ")))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "a=ssrc-group:FID 1111 2222" gives the pair (1111, 2222). Any SSRCs past the second are
        // ignored, and a field that does not parse becomes 0.
        if (parts.size() >= 3)
            pairs.append({parts[1].toUInt(), parts[2].toUInt()});
    }
    return pairs;
}

QString RunResult::Repair::summary() const
{
    // Nothing below is meaningful until _readRepair has finished reading the receiver's
    // statistics.
    if (!read)
        return QStringLiteral("the receiver's statistics were not read");
    QStringList pairs;
    for (const auto &[media, rtx] : offeredPairs())
        pairs << QStringLiteral("%1/%2").arg(media).arg(rtx);
    QStringList streams;
    for (const Inbound &s : inbound)
        streams << QStringLiteral("%1 %2: %3 received, %4 lost, %5 NACKs sent, %6 RTX in")
                       .arg(s.ssrc)
                       .arg(s.kind.isEmpty() ? QStringLiteral("(no kind)") : s.kind)
                       .arg(s.packetsReceived, 0, 'f', 0)
                       .arg(s.packetsLost, 0, 'f', 0)
                       .arg(s.nackCount, 0, 'f', 0)
                       .arg(s.retransmittedReceived, 0, 'f', 0);
    // Each arg call fills the lowest marker still left. The closing two-argument call therefore
    // puts the streams into %4 and the transport into %5, even though %5 comes first in the text.
    return QStringLiteral("media over %5; offer's media/RTX SSRCs %1, offer %2 RTX lines, "
                          "answer %3; receiver: %4")
        .arg(pairs.isEmpty() ? QStringLiteral("none") : pairs.join(QLatin1Char(' ')))
        .arg(offerLines.size())
        .arg(answerLines.size())
        .arg(streams.isEmpty() ? QStringLiteral("no stream") : streams.join(QStringLiteral("; ")),
             transport.isEmpty() ? QStringLiteral("?") : transport);
}

LatencyRun::LatencyRun(RunConfig config, QObject *parent)
    : QObject(parent), _config(std::move(config))
{
    // Every frame the engine's renderer hands to the sink reaches _onFrame. The sink is attached
    // in _onStreamStarted.
    connect(&_sink, &QVideoSink::videoFrameChanged, this, &LatencyRun::_onFrame);
    _phaseTimer.setSingleShot(true);
    // The one timer times both the warm-up and the measuring window, so a precise timer keeps the
    // window close to the configured length.
    _phaseTimer.setTimerType(Qt::PreciseTimer);
    _deadline.setSingleShot(true);
    // The deadline fires only if no decoded frame arrives in time, because the first frame in
    // _onFrame stops it.
    connect(&_deadline, &QTimer::timeout, this, [this] {
        _fail(QStringLiteral("no decoded frame within %1 s")
                  .arg(std::chrono::duration<double>(_config.firstFrameLimit).count()));
    });
}

LatencyRun::~LatencyRun()
{
    // When the run is destroyed without having torn down, children are killed newest first. A null
    // QPointer means the process object is already gone.
    for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
        if (*it && (*it)->state() != QProcess::NotRunning) {
            (*it)->kill();
            (*it)->waitForFinished(2000);
        }
    }
}

void LatencyRun::start()
{
    SignalingServer::Settings settings;
    // Port 0 lets the system choose a free port. Every later use reads it back from
    // _server->port().
    settings.port = 0;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.stunUrl.clear(); // the page then offers host candidates only
    // TLS and plain HTTP share the port: the page on 127.0.0.1 is a secure context without
    // TLS, and the application's sender speaks only TLS to a receiver.
    settings.tlsDirectory = _tlsDir.path();
    _server = std::make_unique<SignalingServer>(settings);
    // A failed start ends the run at once. The result is still emitted later on a queued turn.
    if (!_server->start()) {
        _fail(QStringLiteral("signaling server: ") + _server->errorString());
        return;
    }
    ReceiverSession::Settings session;
    // One sender per run: the first that offers. Any other offer is refused.
    session.makeStream =
        [this](const QString &senderId) -> std::unique_ptr<ReceiverSession::Stream> {
        // Once a sender has been taken, or the run is over, any further offer gets no stream.
        if (!_senderId.isEmpty() || _phase == Phase::Done)
            return nullptr;
        _senderId = senderId;
        // firstFrameMs is counted from here: the moment the chosen sender's offer creates its
        // stream.
        _sinceOffer.start();
        // The engine's factory builds the real stream (connection and renderer) for this sender.
        return ReceiverSession::engineStreams()(senderId);
    };
    _session = std::make_unique<ReceiverSession>(std::move(session));
    connect(_session.get(), &ReceiverSession::pinChanged, this, [this](const QString &pin) {
        // Senders are started only for the first PIN. After that _processes is not empty, so a
        // later PIN change starts nothing new.
        if (_phase != Phase::Done && _processes.empty())
            _startSender(pin);
    });
    connect(_session.get(), &ReceiverSession::senderJoined, this, [this] {
        // This clock feeds pairedToFirstFrameMs. It stays invalid if the sender never joins, and
        // that field then keeps -1.
        if (_phase != Phase::Done)
            _sinceJoined.start();
    });
    connect(_session.get(), &ReceiverSession::streamStarted, this, &LatencyRun::_onStreamStarted);
    connect(_session.get(), &ReceiverSession::streamEnded, this,
            [this](const QString &senderId, ReceiverSession::Reason reason) {
                // Streams of refused senders may end without effect; only the run's own sender
                // ends the run.
                if (senderId == _senderId)
                    _fail(QStringLiteral("the stream ended: ") + reasonName(reason));
            });
    connect(_session.get(), &ReceiverSession::offerUnanswered, this,
            [this](const QString &senderId, ReceiverSession::Reason reason) {
                if (senderId == _senderId)
                    _fail(QStringLiteral("the offer got no answer: ") + reasonName(reason));
            });
    connect(_session.get(), &ReceiverSession::stateChanged, this,
            [this](ReceiverSession::State state, ReceiverSession::Reason reason) {
                // A close caused by teardown itself is harmless here, because _fail ignores
                // everything once the phase is Done.
                if (state == ReceiverSession::State::Closed)
                    _fail(QStringLiteral("the receiver connection closed: ") + reasonName(reason));
            });
    // The first-frame limit starts before the session opens. It therefore covers signaling,
    // starting the sender, pairing and the first decode.
    _deadline.start(_config.firstFrameLimit);
    _session->open(_server->port());
}

rtc::VideoRenderer *LatencyRun::_renderer() const
{
    // This is null before any sender has been taken (the id is still empty) or after the stream is
    // gone.
    ReceiverSession::Stream *stream = _session ? _session->stream(_senderId) : nullptr;
    return stream ? stream->renderer() : nullptr;
}

void LatencyRun::_onStreamStarted(const QString &senderId)
{
    ReceiverSession::Stream *stream = _session->stream(senderId);
    // The lookup uses the incoming id. A stream that is not the run's sender, or one that starts
    // after the run ended, is left alone.
    if (senderId != _senderId || !stream || _phase == Phase::Done)
        return;
    // The sender has only now the answer it needs for its media: no frame has come yet.
    if (stream->renderer())
        stream->renderer()->addVideoSink(&_sink);
    const auto pc = stream->manager() ? stream->manager()->peerConnection() : nullptr;
    const auto answer = pc ? pc->localDescription() : std::nullopt;
    // The receiver answers, so its local description is the answer. The codec is read from what
    // was accepted, not from what was offered.
    _result.codec = answer ? videoCodecOf(answer->sdp) : QStringLiteral("?");
}

QProcess *LatencyRun::_spawn(const QString &program, const QStringList &arguments,
                             const QString &display, const QString &platform)
{
    auto *process = new QProcess(this);
    // The child inherits this process's environment unchanged unless a display or a platform is
    // given.
    if (!display.isEmpty() || !platform.isEmpty()) {
        auto environment = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        // With a display but no platform, QT_QPA_PLATFORM is removed, so the child does not
        // inherit a platform choice made for this process.
        if (platform.isEmpty())
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        process->setProcessEnvironment(environment);
    }
    // A sender's output is read for its "stats" lines; the rest is passed on.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { _readSenderOutput(process); });
    // The death signal must be arranged before start(), because the modifier runs when the child
    // is created.
    endWithParent(process);
    // Any process error before the run ends fails it and names the program. This includes failing
    // to start and crashing.
    connect(process, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError) {
        if (_phase != Phase::Done)
            _fail(QStringLiteral("cannot run ") + program);
    });
    process->start(program, arguments);
    // The order of this list is the start order, and teardown ends the processes in reverse.
    _processes.emplace_back(process);
    return process;
}

void LatencyRun::_readSenderOutput(QProcess *process)
{
    // Only complete lines are taken, so a stats line split across reads is parsed once it is
    // whole.
    while (process->canReadLine()) {
        const QString line = QString::fromUtf8(process->readLine()).trimmed();
        const int at = line.indexOf(QLatin1String(": stats "));
        // With GLIMMORA_BENCH_STATS set, stats lines are echoed too. They are always parsed either
        // way.
        if (at >= 0 && qEnvironmentVariableIntValue("GLIMMORA_BENCH_STATS") != 0) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        }
        if (at < 0) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
            continue;
        }
        RunResult::SenderSample sample;
        // Times are measured from the first decoded frame, which puts them on the same clock as
        // windowStartSeconds. Lines before that frame get -1.
        sample.seconds =
            _sinceFirstFrame.isValid() ? double(_sinceFirstFrame.nsecsElapsed()) / 1e9 : -1;
        // at + 8 skips the eight characters of ": stats ". "x: stats target=4000000 encoded=120"
        // gives target 4000000 and 120 frames. Unknown keys are ignored, and a value that does not
        // parse becomes 0.
        for (const QString &pair : line.mid(at + 8).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            const double value = pair.section(QLatin1Char('='), 1).toDouble();
            if (key == QLatin1String("target"))
                sample.targetBitrate = value;
            else if (key == QLatin1String("sent"))
                sample.sentBitrate = value;
            else if (key == QLatin1String("retransmitted"))
                sample.retransmitted = value;
            else if (key == QLatin1String("nacks"))
                sample.nacks = value;
            else if (key == QLatin1String("encoded"))
                sample.framesEncoded = value;
        }
        _result.senderSamples.push_back(sample);
    }
}

QStringList LatencyRun::_testSenderArguments(const QString &pin) const
{
    // The sender's lifetime covers the longest run possible: 30000 + 2000 + 10000 ms gives 42 s.
    // The cast truncates, so 2500 ms would give 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             _config.firstFrameLimit + _config.warmup + _config.measure)
                             .count();
    QStringList arguments{QStringLiteral("--port"),     QString::number(_server->port()),
                          QStringLiteral("--pin"),      pin,
                          QStringLiteral("--width"),    QString::number(_config.width),
                          QStringLiteral("--height"),   QString::number(_config.height),
                          QStringLiteral("--fps"),      QString::number(_config.fps),
                          QStringLiteral("--bitrate"),  QString::number(_config.bitrateKbps),
                          QStringLiteral("--duration"), QString::number(seconds),
                          QStringLiteral("--stats")};
    if (!_config.pattern.isEmpty())
        arguments << QStringLiteral("--pattern") << _config.pattern;
    if (!_config.iceAddress.isEmpty())
        arguments << QStringLiteral("--ice-address") << _config.iceAddress;
    return arguments;
}

void LatencyRun::_startSender(const QString &pin)
{
    using Sender = RunConfig::Sender;
    switch (_config.sender) {
    case Sender::Pattern:
        // Recording the process lets _beginMeasuring meter the sender's CPU apart from the
        // receiver's.
        _senderProcess = _spawn(_config.senderProgram, _testSenderArguments(pin));
        return;
    case Sender::App: {
        if (!_config.appSender)
            return _fail(QStringLiteral("this build cannot run the application's sender"));
        // The stamp goes into a band across the top of this process's own screen, above the
        // application's window.
        _spawn(_config.painterProgram,
               {QStringLiteral("--fps"), QString::number(_config.fps), QStringLiteral("--band")});
        // The failure callback may run long after this timer, so it holds a guarded pointer and
        // not this.
        QPointer<LatencyRun> self(this);
        // The band needs a moment to map and paint its first stamp.
        QTimer::singleShot(1000, this, [this, self, pin] {
            if (!self || _phase == Phase::Done)
                return;
            // The object returned here lives in _inProcessSender until teardown resets it. That is
            // the first step of teardown.
            _inProcessSender =
                _config.appSender(_config, _server->port(), pin, [self](const QString &error) {
                    if (self)
                        self->_fail(error);
                });
        });
        return;
    }
    case Sender::Screen:
        // An empty display tells _startScreenSender to use the Wayland desktop this process runs
        // in.
        if (_config.capture == RunConfig::Capture::Wayland)
            return _startScreenSender(pin, {});
        return _startOnPrivateScreen(pin);
    case Sender::Chromium:
        return _startOnPrivateScreen(pin);
    case Sender::Floor:
        // FloorRun measures the floor. Asking this class for it fails the run.
        return _fail(QStringLiteral("the floor is not a sender"));
    }
}

void LatencyRun::_startOnPrivateScreen(const QString &pin)
{
    // Screen senders get a private X screen of the run's size, on which a window paints the
    // stamp at the run's frame rate.
    auto *xvfb = new QProcess(this);
    // This is set before start for the same reason as in _spawn. Xvfb is started directly, so its
    // output is not parsed as stats.
    endWithParent(xvfb);
    // With -displayfd 1, Xvfb writes the display number it chose to its standard output once it is
    // ready. The screen is the run's size at 24-bit depth, for example 1280x720x24.
    xvfb->start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"),
                 QStringLiteral("%1x%2x24").arg(_config.width).arg(_config.height),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // Xvfb is recorded before its clients. Teardown, ending processes newest first, therefore
    // stops it only after the painter and sender drawing on it.
    _processes.emplace_back(xvfb);
    connect(xvfb, &QProcess::readyReadStandardOutput, this, [this, xvfb, pin] {
        const QString number = QString::fromUtf8(xvfb->readAllStandardOutput()).trimmed();
        // A number such as "5" becomes display ":5". The painter and sender are started only after
        // that point.
        if (!number.isEmpty())
            _startScreenSender(pin, QLatin1Char(':') + number);
    });
    connect(xvfb, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
        if (_phase != Phase::Done)
            _fail(QStringLiteral("cannot run Xvfb"));
    });
}

void LatencyRun::_startScreenSender(const QString &pin, const QString &display)
{
    // On the Wayland desktop the stamp window is a native client of it, and the sender captures
    // through the desktop's ScreenCast portal (the engine's choice under a Wayland session).
    const bool wayland = display.isEmpty();
    // On Xvfb the platform is empty, so _spawn removes QT_QPA_PLATFORM and the painter uses the X
    // display it was given.
    _spawn(_config.painterProgram, {QStringLiteral("--fps"), QString::number(_config.fps)}, display,
           wayland ? QStringLiteral("wayland") : QString());
    if (_config.sender == RunConfig::Sender::Screen) {
        // The test sender captures the same display the painter stamps.
        _senderProcess = _spawn(_config.senderProgram,
                                _testSenderArguments(pin) << QStringLiteral("--screen"), display);
        return;
    }
    // Chromium's window stays clear of the stamped band at the top of the screen.
    const int top = StampPattern::bandHeight(_config.width) + 16;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             _config.firstFrameLimit + _config.warmup + _config.measure)
                             .count();
    QStringList arguments{
        _config.chromiumScript,
        QStringLiteral("--url"),
        QStringLiteral("http://127.0.0.1:%1/").arg(_server->port()),
        QStringLiteral("--pin"),
        pin,
        QStringLiteral("--seconds"),
        QString::number(seconds),
        QStringLiteral("--window"),
        QStringLiteral("0,%1,%2,%3").arg(top).arg(_config.width).arg(_config.height - top)};
    if (!_config.chromiumProgram.isEmpty())
        arguments << QStringLiteral("--chromium") << _config.chromiumProgram;
    // node runs the given script, and the script drives the browser.
    _spawn(QStringLiteral("node"), arguments, display);
}

void LatencyRun::_onFrame(const QVideoFrame &frame)
{
    if (_phase == Phase::Done || !frame.isValid())
        return;
    // The clock is read before the stamp is decoded, so decoding time is not added to the latency.
    const std::uint64_t now = StampPattern::nowMicros();
    if (_phase == Phase::Waiting) {
        _deadline.stop();
        _result.firstFrameMs = double(_sinceOffer.nsecsElapsed()) / 1e6;
        if (_sinceJoined.isValid())
            _result.pairedToFirstFrameMs = double(_sinceJoined.nsecsElapsed()) / 1e6;
        // Frames that arrive during warm-up are ignored by the phase check below.
        _phase = Phase::WarmingUp;
        _sinceFirstFrame.start();
        // The phase timer is connected to _beginMeasuring for the warm-up shot only.
        // _beginMeasuring then reconnects it to _finish.
        connect(&_phaseTimer, &QTimer::timeout, this, &LatencyRun::_beginMeasuring);
        _phaseTimer.start(_config.warmup);
        return;
    }
    if (_phase != Phase::Measuring)
        return;
    // The size of the last frame seen during measuring is kept.
    _result.frameSize = frame.size();
    const auto stamp = readFrameStamp(frame);
    if (!stamp) {
        ++_result.unreadableFrames;
        return;
    }
    // A counter at or below the last one is a picture already seen, or an older one arriving late.
    if (_haveCounter && stamp->counter <= _lastCounter) {
        ++_result.repeatedFrames; // the same picture again: only its first arrival counts
        return;
    }
    if (!_haveCounter) {
        _haveCounter = true;
        // The first counter bounds the span used to count lost frames in _finish.
        _firstCounter = stamp->counter;
    }
    _lastCounter = stamp->counter;
    ++_result.distinctFrames;
    // Arrivals are timed on the window's clock. At 30 fps gaps are near 33 ms, and a 500 ms gap is
    // a freeze.
    const qint64 arrived = _window.nsecsElapsed();
    if (_lastDistinctNs >= 0)
        _result.longestGapMs =
            std::max(_result.longestGapMs, double(arrived - _lastDistinctNs) / 1e6);
    _lastDistinctNs = arrived;
    // The unsigned difference is cast to signed, so a stamp ahead of the clock gives a negative
    // latency and not a huge one. For example, now 1000050000 µs against a stamp of 1000000000 µs
    // gives 50 ms.
    _result.latencyMs.push_back(double(std::int64_t(now - stamp->micros)) / 1000.0);
}

void LatencyRun::_beginMeasuring()
{
    // This drops the warm-up connection, so the timer's next timeout only ends the run.
    disconnect(&_phaseTimer, nullptr, this, nullptr);
    _phase = Phase::Measuring;
    _cpu.start();
    // When there is no separate sender process, the meter gets pid -1.
    _senderCpu = bench::CpuMeter(_senderProcess ? _senderProcess->processId() : -1);
    _senderCpu.start();
    _window.start();
    // The window start is placed on the samples' clock, so framesSentInWindow can interpolate the
    // sender's count at both ends.
    _result.windowStartSeconds = double(_sinceFirstFrame.nsecsElapsed()) / 1e9;
    connect(&_phaseTimer, &QTimer::timeout, this, &LatencyRun::_finish);
    _phaseTimer.start(_config.measure);
}

void LatencyRun::_fail(const QString &error)
{
    // The first error wins. Later errors, including those raised by teardown, are dropped.
    if (_phase == Phase::Done)
        return;
    _result.error = error;
    _finish();
}

void LatencyRun::_finish()
{
    if (_phase == Phase::Done)
        return;
    // Window figures are computed only if measuring had begun. A failure during measuring still
    // keeps the partial results.
    if (_phase == Phase::Measuring) {
        _result.windowSeconds = double(_window.nsecsElapsed()) / 1e9;
        // A freeze that lasts to the end of the window counts too.
        if (_lastDistinctNs >= 0)
            _result.longestGapMs = std::max(_result.longestGapMs,
                                            double(_window.nsecsElapsed() - _lastDistinctNs) / 1e6);
        _result.cpuPercent = _cpu.percent();
        _result.senderCpuPercent = _senderCpu.percent();
        if (_haveCounter)
            _result.lostFrames = quint64(_lastCounter - _firstCounter + 1) - _result.distinctFrames;
    }
    // Done is set before teardown starts, so every callback that teardown triggers sees the run as
    // over.
    _phase = Phase::Done;
    _phaseTimer.stop();
    _deadline.stop();
    // Reported as a turn of its own, never from inside start().
    QCoro::connect(_tearDown(), this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(_result); }, Qt::QueuedConnection);
    });
}

QCoro::Task<> LatencyRun::_readRepair()
{
    ReceiverSession::Stream *stream = _session ? _session->stream(_senderId) : nullptr;
    const auto pc = stream && stream->manager() ? stream->manager()->peerConnection() : nullptr;
    // Without a connection the repair data stays unread, and summary() says so.
    if (!pc)
        co_return;
    // The sender's offer is the remote description here. The answer is the local one.
    if (const auto offer = pc->remoteDescription())
        _result.repair.offerLines = retransmissionLines(offer->sdp);
    if (const auto answer = pc->localDescription())
        _result.repair.answerLines = retransmissionLines(answer->sdp);
    rtc::RTCStatsReport report;
    try {
        report = co_await pc->getStats();
    } catch (const std::exception &) {
        co_return; // closing already
    }
    // GLIMMORA_BENCH_STATS=1 prints the receiver's whole RTP stream entries as well.
    const bool dump = qEnvironmentVariableIntValue("GLIMMORA_BENCH_STATS") != 0;
    for (const rtc::RTCStats &entry : report) {
        // Only RTP and candidate entries are printed, not the whole report.
        if (dump && (entry.type.contains(QLatin1String("rtp")) ||
                     entry.type.contains(QLatin1String("candidate"))))
            std::printf("bench: stats %s %s %s\n", qPrintable(entry.type), qPrintable(entry.id),
                        entry.members.dump().c_str());
        if (entry.type != QLatin1String("inbound-rtp"))
            continue;
        // An entry is keyed by its SSRC. A second entry for the same SSRC is skipped.
        const auto ssrc = quint32(entry.number("ssrc"));
        // webrtcbin lists a stream once per line of a bundled session.
        if (std::any_of(_result.repair.inbound.begin(), _result.repair.inbound.end(),
                        [ssrc](const auto &known) { return known.ssrc == ssrc; }))
            continue;
        RunResult::Repair::Inbound in;
        in.ssrc = ssrc;
        in.kind = entry.text("kind");
        in.packetsReceived = entry.number("packetsReceived");
        in.packetsLost = entry.number("packetsLost");
        in.nackCount = entry.number("nackCount");
        in.retransmittedReceived = entry.number("retransmittedPacketsReceived");
        _result.repair.inbound.push_back(in);
    }
    // The transport the media took: a TCP pair (ICE-TCP) carries every packet, so it neither
    // loses nor repairs anything, whatever the link's UDP loss.
    QStringList protocols;
    // Every candidate pair is examined, not only the one in use. Both protocols then give
    // "udp+tcp".
    for (const rtc::RTCStats &entry : report) {
        if (entry.type != QLatin1String("candidate-pair"))
            continue;
        // A pair whose local candidate is missing from the report adds no protocol.
        const rtc::RTCStats *local = rtc::findStats(report, entry.text("localCandidateId"));
        const QString protocol = local ? local->text("protocol") : QString();
        if (!protocol.isEmpty() && !protocols.contains(protocol))
            protocols << protocol;
    }
    _result.repair.transport = protocols.join(QLatin1Char('+'));
    // The flag is set only after the statistics were actually read. A failed getStats leaves it
    // false.
    _result.repair.read = true;
}

QCoro::Task<> LatencyRun::_tearDown()
{
    // Every co_await may resume after this object is gone, so each step after one checks the
    // guard.
    QPointer<LatencyRun> self(this);
    // What the receiver counted of the link's repair, while the sender still sends.
    co_await _readRepair();
    if (!self)
        co_return;
    // Senders first, so that none of them reconnects or reports the receiver going away.
    _inProcessSender.reset();
    for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
        QProcess *process = *it;
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        // Processes are given up to 5 s to exit on SIGTERM before being killed. Each wait blocks
        // the event loop.
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
    }
    // The sink is removed so that no frame reaches _onFrame while the session closes.
    if (rtc::VideoRenderer *renderer = _renderer())
        renderer->removeVideoSink(&_sink);
    if (_session) {
        // The held candidate count is read before close, while the session still has it.
        _result.heldEarlyCandidates = _session->heldCandidateCount();
        co_await _session->close();
    }
    if (!self)
        co_return;
    // The server stops last, after the session has closed over it.
    if (_server)
        _server->stop();
}
