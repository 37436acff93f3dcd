// The user's own latency test, made automatic: the application's window on the sender tab (its
// millisecond clock on screen) shares the X screen with a receiver screen in this process, as a
// user would start it (address, PIN, frame-rate mode, start). Above the window a band of the
// screen carries a machine-readable stamp of the moment it was painted (glimmora-stamp-window
// --band), and every frame that the receiver's renderer hands to a video sink is read back:
// glass to glass is the decode moment minus the stamp. Both sides run one monotonic clock.
//
// The stamp window and the capture meet at a random phase, so the figures include up to one
// capture interval of waiting, as the user's eyes would.
#include "core/storage/preferences_store.h"
#include "core/webrtc/engine/engine.h"
#include "frame_stamp_reader.h"
#include "host_window.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

namespace {

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

struct Result
{
    int frames = 0;
    int readable = 0;
    std::vector<double> latencyMs;
};

// One share at `fps`: from the start press to live, then `seconds` of frames, then stop.
bool measure(SenderViewState &sender, ReceiverViewState &receiver, int fps, int seconds,
             Result &out)
{
    sender.setFps(fps);
    sender.startSharing();
    if (!waitUntil([&] { return sender.sharing() || !sender.client(); }, 30000) ||
        !sender.sharing()) {
        std::fprintf(stderr, "the share did not start: %s\n", qPrintable(sender.status()));
        return false;
    }
    if (!waitUntil([&] { return receiver.tiles()->rowCount() == 1; }, 15000))
        return false;
    ActiveStreamTile *tile = receiver.tiles()->tileAt(0);
    QVideoSink sink;
    bool counting = false;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&](const QVideoFrame &frame) {
        const std::uint64_t now = StampPattern::nowMicros();
        if (!counting)
            return;
        ++out.frames;
        if (const auto stamp = readFrameStamp(frame)) {
            ++out.readable;
            out.latencyMs.push_back(double(std::int64_t(now - stamp->micros)) / 1000.0);
        }
    });
    tile->renderer()->addVideoSink(&sink);
    pause(3000); // the encoder's first seconds and the connection's ramp-up are not counted
    counting = true;
    pause(seconds * 1000);
    counting = false;
    tile->renderer()->removeVideoSink(&sink);
    sender.stopSharing();
    return waitUntil([&] { return receiver.tiles()->rowCount() == 0; }, 15000);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Glass-to-glass latency of the application's sender"_qs);
    parser.addHelpOption();
    const QCommandLineOption secondsOption(u"seconds"_qs, u"Seconds measured per mode."_qs,
                                           u"seconds"_qs, u"15"_qs);
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X display (run through run.sh)\n");
        return 2;
    }

    QStandardPaths::setTestModeEnabled(true);
    PreferencesStore::resetShared();
    QFile::remove(PreferencesStore::defaultFilePath());
    rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
    options.stunServer.clear();
    options.localAddresses = {u"127.0.0.1"_qs}; // both ends are in this process
    rtc::initialize(options);

    ReceiverViewState::defaultSettings().server.port = 0;
    ReceiverViewState::Settings rs;
    rs.server.port = 0;
    rs.server.tls = false;
    rs.server.stunUrl.clear();
    rs.discovery.target = QHostAddress::LocalHost;
    auto receiver = std::make_unique<ReceiverViewState>(rs);
    receiver->start();
    if (!waitUntil([&] { return receiver->isConnected() && receiver->pin() != u"------"_qs; },
                   15000)) {
        std::fprintf(stderr, "the receiver did not start\n");
        return 1;
    }

    const int band = StampPattern::bandHeight(QGuiApplication::primaryScreen()->size().width());
    auto window = std::make_unique<HostWindow>();
    if (!window->createUi())
        return 1;
    window->setPosition(10, band + 10);
    window->show();
    window->rootObject()->findChild<QQuickItem *>(u"homeScreen"_qs)->setProperty("currentIndex", 1);
    SenderViewState *sender = nullptr;
    waitUntil([&] { return (sender = window->rootObject()->findChild<SenderViewState *>()); },
              5000);
    if (!sender)
        return 1;
    sender->setShareSystemAudio(false);
    sender->setAddress(u"127.0.0.1:"_qs + QString::number(receiver->server()->port()));
    sender->setPin(receiver->pin());

    std::printf("Application sender -> receiver screen, X screen %dx%d, %d s per mode\n",
                QGuiApplication::primaryScreen()->size().width(),
                QGuiApplication::primaryScreen()->size().height(), seconds);
    std::printf("%-6s %8s %9s %10s %8s %8s %8s\n", "mode", "frames", "stamped", "median ms",
                "p95 ms", "min ms", "max ms");
    for (int fps : {30, 60}) {
        QProcess stamp;
        stamp.start(QStringLiteral(GLIMMORA_STAMP_WINDOW),
                    {u"--fps"_qs, QString::number(fps), u"--band"_qs});
        if (!stamp.waitForStarted(5000))
            return 1;
        pause(1000);
        Result r;
        const bool ok = measure(*sender, *receiver, fps, seconds, r);
        stamp.kill();
        stamp.waitForFinished(5000);
        if (!ok)
            return 1;
        const auto &v = r.latencyMs;
        std::printf("%-6s %8d %9d %10.1f %8.1f %8.1f %8.1f\n", qPrintable(QString::number(fps)),
                    r.frames, r.readable, percentile(v, 0.5), percentile(v, 0.95),
                    v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()),
                    v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
        std::fflush(stdout);
    }
    window.reset();
    receiver.reset();
    rtc::Engine::install(nullptr);
    return 0;
}
