// Sending-side glass-to-glass latency: a window paints the moment of each picture into it
// (glimmora-stamp-window), the application's own sending WebRtcManager captures the screen the
// way the session asks for (an X screen with ximagesrc, or a Wayland output through the
// ScreenCast portal and PipeWire), and a receiving WebRtcManager in this process decodes it; every
// decoded frame's stamp is compared with the clock. Both managers pair through the real signaling
// server on loopback. Prints one line of figures; asserts nothing about time. Run it with run.sh.

#include "core/client/signaling_client.h"
#include "core/server/signaling_server.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "frame_stamp_reader.h"
#include "support/coro_wait.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;
using glimmora::Json;

namespace {

// Runs the event loop until `done` holds or `limit` passes.
bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    // The deadline is checked before each round of events, so a `done` that already holds returns
    // true at once. A `done` that never holds turns this into a pause that still delivers signals,
    // queued calls and network traffic for the whole `limit`.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// `values` is taken by value, so sorting leaves the caller's vector untouched; an empty vector
// gives NaN, which printf shows as nan.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // The rank is p·(n−1) rounded to the nearest index: with 10 values, p=0.5 gives 4.5+0.5 →
    // index 5, and p=0.95 gives 8.55+0.5 → index 9, the largest. The min keeps a p above 1 inside
    // the vector.
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The receiver's side of the server, with the receiving manager that answers the sender's offer.
struct Receiver
{
    QWebSocket socket;
    WebRtcManager manager;
    // The renderer comes from the engine instance when a Receiver is built, which main does only
    // after rtc::initialize.
    std::unique_ptr<rtc::VideoRenderer> renderer = rtc::Engine::instance()->createVideoRenderer();
    QVideoSink sink;
    QString pin;
    // Stays false until the answer has been sent; `early` holds the sender's ICE candidates that
    // arrive before that, in arrival order.
    bool answered = false;
    std::vector<Json> early;

    void send(const SignalMessage &m) { socket.sendTextMessage(m.toString()); }

    // Text that does not parse is dropped. A pin message records the PIN main waits for, an offer
    // starts answer(), and ice is applied or held depending on `answered`.
    void onMessage(const QString &text)
    {
        const auto m = SignalMessage::tryParse(text);
        if (!m)
            return;
        if (m->type() == QLatin1String("pin"))
            pin = m->pin().value_or(QString());
        else if (m->type() == QLatin1String("offer") && m->payload())
            answer(m->from().value_or(QString()), *m->payload());
        else if (m->type() == QLatin1String("ice") && m->payload()) {
            if (answered)
                manager.addCandidate(*m->payload());
            else
                early.push_back(*m->payload());
        }
    }

    QCoro::Task<> answer(QString from, Json offer)
    {
        // Each local candidate goes back to the offer's sender; a missing sdpMid becomes JSON null
        // and a missing sdpMLineIndex becomes 0.
        auto onCandidate = [this, from](const rtc::RTCIceCandidate &c) {
            send(SignalMessage(
                QStringLiteral("ice"),
                {.to = from,
                 .payload = Json{{"candidate", c.candidate.value_or(QString()).toStdString()},
                                 {"sdpMid", c.sdpMid ? Json(c.sdpMid->toStdString()) : Json()},
                                 {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}}}));
        };
        auto onStream = [this](const rtc::MediaStreamPtr &stream) {
            // The stream is set only when it differs, so a repeated callback for the same stream
            // does not re-attach the renderer.
            if (renderer->srcObject() != stream)
                renderer->setSrcObject(stream);
        };
        const auto description =
            co_await manager.handleOffer(std::move(offer), onCandidate, onStream);
        send(SignalMessage(QStringLiteral("answer"),
                           {.to = from,
                            .payload = Json{{"sdp", description.sdp.toStdString()},
                                            {"type", description.type.toStdString()}}}));
        // Set before the replay, so candidates that arrive while the held ones are being added go
        // straight to the manager. std::exchange empties `early` before the loop, so nothing is
        // appended to the vector being iterated.
        answered = true;
        for (const Json &candidate : std::exchange(early, {}))
            co_await manager.addCandidate(candidate);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption fpsOption(QStringLiteral("fps"), QStringLiteral("Frame rate."),
                                       QStringLiteral("fps"), QStringLiteral("60"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Measuring time."), QStringLiteral("s"),
                                           QStringLiteral("10"));
    const QCommandLineOption labelOption(QStringLiteral("label"), QStringLiteral("Row name."),
                                         QStringLiteral("text"), QStringLiteral("screen"));
    const QCommandLineOption painterOption(
        QStringLiteral("painter"), QStringLiteral("The stamp window program."),
        QStringLiteral("path"), QStringLiteral(GLIMMORA_STAMP_WINDOW));
    const QCommandLineOption platformOption(QStringLiteral("painter-platform"),
                                            QStringLiteral("Qt platform of the stamp window."),
                                            QStringLiteral("name"));
    parser.addOptions({fpsOption, secondsOption, labelOption, painterOption, platformOption});
    parser.process(app);
    // A value that is not a number gives 0.
    const int fps = parser.value(fpsOption).toInt();
    const QString label = parser.value(labelOption);
    // Prints the row name with the reason and returns 1, so main can `return fail(...)` directly.
    auto fail = [&label](const QString &why) {
        std::printf("%-10s failed: %s\n", qPrintable(label), qPrintable(why));
        return 1;
    };

    QProcess painter;
    painter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only when the option is given does the stamp window get its own QT_QPA_PLATFORM; otherwise
    // it inherits this process's environment.
    if (parser.isSet(platformOption)) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), parser.value(platformOption));
        painter.setProcessEnvironment(environment);
    }
    painter.start(parser.value(painterOption), {QStringLiteral("--fps"), QString::number(fps)});
    if (!painter.waitForStarted(5000))
        return fail(QStringLiteral("the stamp window did not start"));
    spin([] { return false; }, 1s); // until it is on screen

    // Zero playout delay, no STUN and only the loopback address, so both managers find each other
    // on 127.0.0.1.
    rtc::EngineOptions options =
        rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
    options.stunServer.clear();
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    rtc::initialize(options);

    SignalingServer::Settings settings;
    // Port 0 lets the system pick a free port; server.port() gives the real one for both URLs
    // below.
    settings.port = 0;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.stunUrl.clear();
    settings.tls = false;
    SignalingServer server(settings);
    if (!server.start())
        return fail(QStringLiteral("signaling server: ") + server.errorString());

    int result = 0;
    {
        // The block makes the receiver, client and sender go away before the engine is uninstalled
        // at the end of main.
        Receiver receiver;
        QObject::connect(&receiver.socket, &QWebSocket::textMessageReceived, &receiver.socket,
                         [&receiver](const QString &text) { receiver.onMessage(text); });
        // The sink is attached before the socket opens, so no decoded frame can precede it.
        receiver.renderer->addVideoSink(&receiver.sink);
        receiver.socket.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(server.port())));
        if (!spin([&] { return !receiver.pin.isEmpty(); }, 10s))
            return fail(QStringLiteral("no PIN from the server"));

        // The sender signs in with the PIN the server gave the receiver, which is what pairs the
        // two.
        SignalingClient client(QStringLiteral("Bench"), receiver.pin,
                               QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())),
                               std::nullopt);
        WebRtcManager sender(&client);
        bool paired = false;
        QObject::connect(&client, &SignalingClient::paired, &client, [&paired] { paired = true; });
        QObject::connect(&client, &SignalingClient::messageReceived, &client,
                         [&sender](const SignalMessage &m) {
                             // Messages without a payload are ignored; answers and candidates from
                             // the receiver feed the sending manager.
                             if (!m.payload())
                                 return;
                             if (m.type() == QLatin1String("answer"))
                                 sender.handleAnswer(*m.payload());
                             else if (m.type() == QLatin1String("ice"))
                                 sender.addCandidate(*m.payload());
                         });
        client.open();
        if (!spin([&] { return paired; }, 10s))
            return fail(QStringLiteral("not paired"));

        // Waiting lasts until the first valid frame, WarmingUp drops frames, only Measuring
        // records them, and Done stops all counting.
        enum class Phase { Waiting, WarmingUp, Measuring, Done } phase = Phase::Waiting;
        std::vector<double> latency;
        quint64 unreadable = 0, repeated = 0;
        std::optional<quint32> first, last;
        QSize size;
        QElapsedTimer sinceStart, window;
        sinceStart.start();
        double firstFrameMs = -1;
        QObject::connect(&receiver.sink, &QVideoSink::videoFrameChanged, &receiver.sink,
                         [&](const QVideoFrame &frame) {
                             // The clock is read first, so checking and reading the frame does not
                             // add to the measured latency.
                             const std::uint64_t now = StampPattern::nowMicros();
                             if (!frame.isValid() || phase == Phase::Done)
                                 return;
                             if (phase == Phase::Waiting) {
                                 // Counted from before the capture starts, so it includes starting
                                 // the capture and the connection.
                                 firstFrameMs = double(sinceStart.nsecsElapsed()) / 1e6;
                                 phase = Phase::WarmingUp;
                                 return;
                             }
                             if (phase != Phase::Measuring)
                                 return;
                             size = frame.size();
                             const auto stamp = readFrameStamp(frame);
                             if (!stamp) {
                                 ++unreadable;
                                 return;
                             }
                             // Only the previous counter is compared; a frame repeating the stamp
                             // just before it counts as repeated, not as a new sample.
                             if (last && stamp->counter == *last) {
                                 ++repeated;
                                 return;
                             }
                             if (!first)
                                 first = stamp->counter;
                             last = stamp->counter;
                             // Decode moment minus stamp, in ms: a stamp of 1,020,000 µs decoded
                             // at 1,050,000 µs gives 30.0 ms.
                             latency.push_back(double(now - stamp->micros) / 1000.0);
                         });

        QString error;
        rtc::MediaStreamPtr display;
        try {
            // The capture gets 60 s to start and puts its stream into `display`; an exception from
            // it becomes the error line instead of ending the program.
            if (!waitFor(sender.startScreenCapture(false, false, false, fps, std::nullopt), 60s,
                         &display))
                error = QStringLiteral("the capture did not start");
        } catch (const std::exception &e) {
            error = QStringLiteral("capture: ") + QString::fromUtf8(e.what());
        }
        // The wait for a first frame runs only when the capture started.
        if (error.isEmpty() && !spin([&] { return phase != Phase::Waiting; }, 30s))
            error = QStringLiteral("no decoded frame within 30 s");
        if (error.isEmpty()) {
            // Two seconds in WarmingUp, during which frames are dropped.
            spin([] { return false; }, 2s); // warm-up
            phase = Phase::Measuring;
            window.start();
            spin([] { return false; }, std::chrono::seconds(parser.value(secondsOption).toInt()));
            // Set before the figures are computed, so no late frame changes the vector while it is
            // read.
            phase = Phase::Done;
            const double seconds = double(window.nsecsElapsed()) / 1e9;
            const quint64 distinct = latency.size();
            // Counters from first to last inclusive: first 100, last 699 gives a span of 600; with
            // 590 distinct stamps, lost prints as 10/600.
            const quint64 span = first && last ? quint64(*last - *first + 1) : 0;
            std::printf("%-10s median %6.1f ms  p95 %6.1f ms  decoded %5.1f fps  lost %llu/%llu  "
                        "unreadable %llu  repeated %llu  size %dx%d  first frame %.0f ms\n",
                        qPrintable(label), percentile(latency, 0.5), percentile(latency, 0.95),
                        double(distinct) / seconds,
                        (unsigned long long)(span > distinct ? span - distinct : 0),
                        (unsigned long long)span, (unsigned long long)unreadable,
                        (unsigned long long)repeated, size.width(), size.height(), firstFrameMs);
        } else {
            result = fail(error);
        }
        // Signaling is closed first, then the sending manager, the receiving manager and the
        // renderer are disposed, each given up to 10 s.
        client.close();
        waitFor(sender.dispose(), 10s);
        waitFor(receiver.manager.dispose(), 10s);
        waitFor(receiver.renderer->dispose(), 10s);
    }
    // Runs after the block, once every object using the engine is gone.
    rtc::Engine::install(nullptr);
    // The stamp window is stopped last, after every figure has been printed.
    painter.kill();
    painter.waitForFinished(2000);
    return result;
}
