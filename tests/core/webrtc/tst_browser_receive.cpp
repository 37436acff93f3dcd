// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real browser as sender: Chromium loads the page from the real signaling server, pairs with
// the PIN and offers its captured screen. The receiving side is the receiver screen's own: its
// ReceiverSession, answering with the engine's connection and renderer. Decoded frames must show
// what the test painted on the X screen.
#include "core/server/signaling_server.h"
#include "core/session/receiver_session.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/video_renderer.h"
#include "support/coro_wait.h"
#include "test_netns.h"

#include <QMetaEnum>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace std::chrono_literals;

namespace {

// Fills the whole screen with four coloured quadrants.
class ScreenPattern : public QRasterWindow
{
public:
    QColor quadrants[4];

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // w and h are the top-left quadrant's size; the right and bottom fills use width() - w and
        // height() - h so an odd size leaves no unpainted strip, e.g. width 1921 gives w = 960 and
        // a right half 961 pixels wide.
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, quadrants[0]);
        p.fillRect(w, 0, width() - w, h, quadrants[1]);
        p.fillRect(0, h, w, height() - h, quadrants[2]);
        p.fillRect(w, h, width() - w, height() - h, quadrants[3]);
    }
};

// Compares red, green and blue separately and ignores alpha; with tolerance 40, (220, 40, 40)
// matches (190, 75, 10) but not (175, 40, 40).
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The receiver screen's part in a share, its frames caught in a sink.
class TestReceiver : public QObject
{
    Q_OBJECT

public:
    explicit TestReceiver(quint16 port)
    {
        // senderId is set before renderer() is called, because renderer() looks the stream up by
        // that id and returns null while it is empty.
        connect(&session, &ReceiverSession::streamStarted, this, [this](const QString &from) {
            senderId = from;
            if (rtc::VideoRenderer *shown = renderer())
                shown->addVideoSink(&sink);
        });
        // A non-empty failure ends the wait in screenOfTheBrowserArrives early; the reason is
        // shown by its enum key name rather than its number.
        connect(&session, &ReceiverSession::offerUnanswered, this,
                [this](const QString &, ReceiverSession::Reason reason) {
                    failure =
                        QStringLiteral("offer unanswered: ") +
                        QString::fromLatin1(
                            QMetaEnum::fromType<ReceiverSession::Reason>().valueToKey(int(reason)));
                });
        // Only valid frames count toward the ten the test waits for, and lastFrame is what
        // quadrantsMatch samples.
        connect(&sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &f) {
            if (f.isValid()) {
                lastFrame = f;
                ++frames;
            }
        });
        // The session is opened only after every connection is made, so a signal raised while
        // opening still reaches these handlers.
        session.open(port);
    }

    // Returns null until streamStarted has named a sender, or when the session has no stream for
    // that sender.
    rtc::VideoRenderer *renderer() const
    {
        ReceiverSession::Stream *stream = session.stream(senderId);
        return stream ? stream->renderer() : nullptr;
    }

    ReceiverSession session;
    QString senderId;
    QString failure;
    QVideoSink sink;
    QVideoFrame lastFrame;
    int frames = 0;
};

} // namespace

class BrowserReceiveTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        // Each missing prerequisite skips the whole test case instead of failing it.
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("no DISPLAY (run under scripts/with-test-env.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            QSKIP("chromium is not installed (not found on PATH)");
        _node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (_node.isEmpty())
            QSKIP("node is not installed");
        if (!QFile::exists(QStringLiteral(GLIMMORA_SOURCE_DIR "/node_modules/playwright-core")))
            QSKIP("playwright-core is not installed (npm ci)");

        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        // With the STUN server cleared, ICE has only host candidates.
        options.stunServer.clear(); // ICE gathers on the namespace's veth pair only
        rtc::initialize(options);
    }

    // Installs no engine, dropping the one that initialize set up for this process.
    void cleanupTestCase() { rtc::Engine::install(nullptr); }

    void screenOfTheBrowserArrives()
    {
        ScreenPattern screen;
        screen.quadrants[0] = QColor(220, 40, 40);
        screen.quadrants[1] = QColor(40, 200, 60);
        screen.quadrants[2] = QColor(40, 60, 220);
        screen.quadrants[3] = QColor(230, 210, 40);
        // 1920x1080 is 16:9, the ratio the frame size check below expects the stream to keep.
        screen.setGeometry(0, 0, 1920, 1080);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));

        SignalingServer::Settings settings;
        // Port 0 lets the system choose a free port; server.port() is read only after start()
        // succeeds.
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.stunUrl.clear();
        settings.tls = false; // the page is a secure context on 127.0.0.1 over plain http
        SignalingServer server(settings);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        TestReceiver receiver(server.port());
        // The PIN appears only after the session has opened on the server, and the browser needs
        // it to pair.
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.session.pin().isEmpty(), 10000);

        QTemporaryDir profile;
        QProcess browser;
        // The browser's stderr goes straight to the test's stderr; only stdout is read line by
        // line below.
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList statuses;
        // STATS lines are only logged; every other line is kept in statuses and joined with " | "
        // as the failure message of the waits below.
        connect(&browser, &QProcess::readyReadStandardOutput, this, [&] {
            while (browser.canReadLine()) {
                const QString line = QString::fromUtf8(browser.readLine()).trimmed();
                if (line.startsWith(QLatin1String("STATS ")))
                    qInfo().noquote() << line;
                else
                    statuses << line;
            }
        });
        // The script gets the page URL on the server's chosen port, the PIN and a temporary
        // profile directory.
        browser.start(_node,
                      {QStringLiteral(GLIMMORA_SOURCE_DIR "/tests/core/webrtc/browser_sender.mjs"),
                       QStringLiteral("http://127.0.0.1:%1/").arg(server.port()),
                       receiver.session.pin(), profile.path()});
        // Runs on every way out of the test, including a failed check: it closes the script's
        // stdin, then gives the browser 15 s to quit before killing it.
        auto stopBrowser = qScopeGuard([&] {
            browser.closeWriteChannel();
            if (!browser.waitForFinished(15000)) {
                browser.kill();
                browser.waitForFinished(5000);
            }
        });

        // Stops waiting as soon as ten frames arrived, the offer went unanswered or the browser
        // exited, so a dead browser fails fast with its status lines.
        QTRY_VERIFY2_WITH_TIMEOUT(receiver.frames >= 10 || !receiver.failure.isEmpty() ||
                                      browser.state() == QProcess::NotRunning,
                                  qPrintable(statuses.join(QLatin1String(" | "))), 60000);
        // The failure is checked first so an unanswered offer reports its reason instead of a low
        // frame count.
        QVERIFY2(receiver.failure.isEmpty(), qPrintable(receiver.failure));
        QVERIFY2(receiver.frames >= 10, qPrintable(statuses.join(QLatin1String(" | "))));

        // The whole 16:9 screen, scaled down while the browser's bandwidth estimate ramps up.
        const QSize size = receiver.renderer()->videoSize();
        qInfo() << "Receiving"
                << receiver.renderer()->srcObject()->getVideoTracks().front()->label() << "at"
                << size << "after" << receiver.session.heldCandidateCount()
                << "candidates that came before the answer";
        // Frames must be at least 160 wide and within 32 of 16:9 in cross products: 640x360 gives
        // 5760 against 5760, 640x362 differs by 32 and passes, 640x363 differs by 48 and fails.
        QVERIFY2(size.width() >= 160 && std::abs(size.width() * 9 - size.height() * 16) <= 16 * 2,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));

        // Converts the last frame to RGB32 and samples the centres of the top-left, top-right and
        // bottom-left quadrants against expected[0..2].
        auto quadrantsMatch = [&](const QColor(&expected)[4]) {
            const QImage image = receiver.lastFrame.toImage().convertToFormat(QImage::Format_RGB32);
            // Three quadrants: the browser's own small window sits in the fourth.
            const QPoint points[3] = {{image.width() / 4, image.height() / 4},
                                      {3 * image.width() / 4, image.height() / 4},
                                      {image.width() / 4, 3 * image.height() / 4}};
            for (int i = 0; i < 3; ++i) {
                if (!near(image.pixelColor(points[i]), expected[i], 40))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(quadrantsMatch(screen.quadrants), 10000);

        // What changes on the screen changes in the stream.
        std::swap(screen.quadrants[0], screen.quadrants[2]);
        // After both swaps every sampled quadrant has a new colour (blue, yellow, red), so a stale
        // frame cannot pass the next check.
        std::swap(screen.quadrants[1], screen.quadrants[3]);
        screen.update();
        QTRY_VERIFY_WITH_TIMEOUT(quadrantsMatch(screen.quadrants), 15000);

        // The sink is detached from the renderer before the session is closed; waitFor then allows
        // the close 10 s to finish.
        receiver.renderer()->removeVideoSink(&receiver.sink);
        QVERIFY(waitFor(receiver.session.close(), 10s));
    }

private:
    QString _node;
};

int main(int argc, char **argv)
{
    // A non-negative result is returned as the exit code; only a negative one goes on to run the
    // tests in this process.
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    // The screen pattern must really be on the X screen, so this test runs on xcb, not offscreen.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    BrowserReceiveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_receive.moc"
