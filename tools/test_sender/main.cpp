// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A stand-alone sender for benchmarks: pairs with a receiver's signaling server by PIN and sends,
// through the application's own sending path, a live test picture in which every frame carries
// its capture time and number (StampPattern), so that the receiver can measure the delay of each
// frame and count the frames that never came; or the X screen, stamped by glimmora-stamp-window.

#include "core/webrtc/gst/gst_engine.h"
#include "replay_session.h"
#include "sender_session.h"
#include "stamped_pattern_capture.h"
#include "stream_recording.h"
#include "tone_source.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-test-sender"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stamped test-picture sender"));
    parser.addHelpOption();
    // Every option made here takes an argument named "value" and has a default. The plain flags
    // (--no-audio, --screen, --stats) are built separately and added together after the others.
    auto option = [&](const char *name, const char *help, const char *fallback) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help),
                             QStringLiteral("value"), QString::fromLatin1(fallback));
        parser.addOption(o);
        return o;
    };
    const auto host = option("host", "Receiver address.", "127.0.0.1");
    const auto port = option("port", "Receiver's signaling port.", "8788");
    // The empty default makes the check below refuse to send without a PIN. --record returns
    // before that check and needs none.
    const auto pin = option("pin", "The receiver's six-digit PIN.", "");
    const auto width = option("width", "Picture width.", "1280");
    const auto height = option("height", "Picture height.", "720");
    const auto fps = option("fps", "Frames per second.", "30");
    const auto bitrate = option("bitrate", "H.264 bit rate in kbit/s (1000-6000).", "4000");
    const auto duration = option("duration", "Seconds to send before leaving (0: forever).", "0");
    const auto patternOption = option("pattern", "videotestsrc pattern.", "smpte");
    const auto iceAddress = option("ice-address", "Only local address for ICE.", "");
    const QCommandLineOption noAudio(QStringLiteral("no-audio"), QStringLiteral("Video only."));
    const QCommandLineOption screen(
        QStringLiteral("screen"),
        QStringLiteral("Capture the X screen (stamped by glimmora-stamp-window) instead."));
    const QCommandLineOption stats(
        QStringLiteral("stats"),
        QStringLiteral("Print the outgoing video's statistics every second (not with --replay)."));
    const auto record =
        option("record", "Encode --record-seconds of the stamped picture to this file and exit.",
               "");
    const auto recordSeconds = option("record-seconds", "Length of a recording.", "3");
    const auto replay =
        option("replay", "Send this recording in a loop (video only) instead of encoding.", "");
    parser.addOptions({noAudio, screen, stats});
    parser.process(app);

    // toInt gives 0 for text that is not a number, which the checks below reject for sending. For
    // example, --width abc gives w = 0, which is below 64.
    const int w = parser.value(width).toInt();
    const int h = parser.value(height).toInt();
    SenderSession::Settings settings;
    settings.fps = parser.value(fps).toInt();
    settings.bitrateKbps = parser.value(bitrate).toInt();
    settings.audio = !parser.isSet(noAudio);
    settings.printStats = parser.isSet(stats);
    // Recording returns before the checks and before any engine exists, so it initialises
    // GStreamer itself. Its length is at least one second: --record-seconds 0 records 1 second.
    if (!parser.value(record).isEmpty()) {
        gst_init(nullptr, nullptr);
        return recordStream(parser.value(record), w, h, settings.fps,
                            std::max(1, parser.value(recordSeconds).toInt()),
                            settings.bitrateKbps)
                   ? 0
                   : 1;
    }
    // Only lower bounds are checked here; no upper limit on size, rate or bit rate is enforced in
    // this file.
    if (w < 64 || h < 64 || settings.fps < 1 || settings.bitrateKbps < 100 ||
        parser.value(pin).isEmpty()) {
        std::fprintf(stderr, "test-sender: need --pin and a sane size, rate and bit rate\n");
        return 2;
    }

    rtc::EngineOptions options;
    options.stunServer.clear(); // the receiver is on this machine or this LAN
    if (!parser.value(iceAddress).isEmpty())
        options.localAddresses = {parser.value(iceAddress)};
    // The GstEngine constructor may throw. Its message is printed and the program exits with 1.
    std::unique_ptr<gstx::GstEngine> engine;
    try {
        engine = std::make_unique<gstx::GstEngine>(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "test-sender: %s\n", e.what());
        return 1;
    }
    // This stays null with --screen, so the count printed when --duration ends is then 0.
    StampedPatternCapture *pattern = nullptr;
    if (!parser.isSet(screen)) {
        auto capture =
            std::make_unique<StampedPatternCapture>(w, h, parser.value(patternOption), 4);
        pattern = capture.get();
        engine->setScreenCapture(std::move(capture));
        // A generated picture comes with a generated sound.
        engine->setSoundSource([](const gstx::SoundRequest &) { return makeToneSource(); });
    }
    // The engine is moved away here. After this point only `pattern` reaches the capture, and it
    // is read in the duration timer before the engine is uninstalled at the end.
    rtc::Engine::install(std::move(engine));

    // This URL is used only by the replay path: a plain WebSocket to /ws on the given host and
    // port, in the sender role, named Bench.
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(parser.value(host));
    url.setPort(parser.value(port).toInt());
    url.setPath(QStringLiteral("/ws"));
    url.setQuery(QStringLiteral("role=sender&name=Bench"));

    int exitCode = 0;
    // Replay sends the recording through its own pipeline and webrtcbin (see ReplaySession), not
    // through the engine's capture, so --stats has no effect here.
    if (!parser.value(replay).isEmpty()) {
        ReplaySession session(url, parser.value(pin),
                              {parser.value(replay), settings.fps, parser.value(iceAddress)});
        // load reads the whole file first and prints its own message. An unreadable or empty
        // recording therefore exits with 1 before any connection is made.
        if (!session.load())
            return 1;
        QObject::connect(&session, &ReplaySession::finished, &app,
                         [&](bool ok, const QString &reason) {
                             std::fprintf(stderr, "test-sender: %s\n", qPrintable(reason));
                             exitCode = ok ? 0 : 1;
                             QCoreApplication::quit();
                         });
        // Quitting when the duration runs out is a normal exit: exitCode stays 0 unless finished
        // has already reported a failure.
        if (const int seconds = parser.value(duration).toInt(); seconds > 0)
            QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        session.start();
        const int result = app.exec();
        // A nonzero exitCode from finished takes precedence over the result of exec.
        return exitCode ? exitCode : result;
    }

    // The application's sender: pairing version 2, over TLS on the same port.
    QUrl receiver;
    // Only scheme, host and port are set. Unlike the replay URL, no path or query is given, so
    // SenderSession is left to build the rest.
    receiver.setScheme(QStringLiteral("http"));
    receiver.setHost(parser.value(host));
    receiver.setPort(parser.value(port).toInt());
    SenderSession session(receiver, parser.value(pin), settings);
    QObject::connect(&session, &SenderSession::finished, &app, [&](bool ok, const QString &reason) {
        std::fprintf(stderr, "test-sender: %s\n", qPrintable(reason));
        exitCode = ok ? 0 : 1;
        QCoreApplication::quit();
    });
    // When the time is up, the stamped frame count is printed and the loop quits without waiting
    // for the session's finished signal.
    if (const int seconds = parser.value(duration).toInt(); seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, [&] {
            std::printf("test-sender: %u frames stamped\n", pattern ? pattern->framesStamped() : 0);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    session.start();
    const int result = app.exec();
    // The installed engine is replaced with none after the loop ends and before session and app go
    // out of scope.
    rtc::Engine::install(nullptr);
    return exitCode ? exitCode : result;
}
