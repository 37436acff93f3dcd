// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real browser as receiver: a sending WebRtcManager on the real engine captures the X screen
// and offers it through the real signaling server, as the sender screen drives it; the test stands
// where the receiver screen would and relays the offer, the answer and the candidates to a blank
// Chromium page that answers with an RTCPeerConnection of its own. The browser must decode our
// stream: its getStats() must count decoded frames.
#include "core/client/signaling_client.h"
#include "core/protocol/signal_message.h"
#include "core/server/signaling_server.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "support/send_through.h"
#include "test_netns.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

using glimmora::Json;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 60000; // ms; generous for a shared machine, never reached when things work

// A picture that changes on every paint, so that every captured frame carries something new.
class MovingPicture : public QRasterWindow
{
public:
    MovingPicture()
    {
        setFlags(Qt::FramelessWindowHint);
        _timer.setInterval(20);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { update(); });
        _timer.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(0, 0, width(), height(), QColor(40, 90, 160));
        _x = (_x + 12) % width();
        p.fillRect(_x, height() / 3, 120, height() / 3, QColor(240, 200, 40));
    }

private:
    QTimer _timer;
    int _x = 0;
};

} // namespace

class BrowserAnswerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under scripts/with-test-env.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            QSKIP("chromium is not installed (not found on PATH)");
        _node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (_node.isEmpty())
            QSKIP("node is not installed");
        if (!QFile::exists(QStringLiteral(GLIMMORA_SOURCE_DIR "/node_modules/playwright-core")))
            QSKIP("playwright-core is not installed (npm ci)");

        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear(); // ICE gathers on the namespace's veth pair only
        rtc::initialize(options);
    }

    void cleanupTestCase() { rtc::Engine::install(nullptr); }

    void browserDecodesOurScreen()
    {
        MovingPicture picture;
        picture.setGeometry(QGuiApplication::primaryScreen()->geometry());
        picture.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picture));

        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.stunUrl.clear();
        settings.tls = false;
        SignalingServer server(settings);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        // The browser, waiting with its blank page.
        QTemporaryDir profile;
        QProcess browser;
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bool ready = false;
        int framesDecoded = 0;
        QString decodedSize;
        QString answerJson;
        QStringList errors;
        QStringList browserCandidates;
        QString lastStats;
        connect(&browser, &QProcess::readyReadStandardOutput, this, [&] {
            while (browser.canReadLine()) {
                const QString line = QString::fromUtf8(browser.readLine()).trimmed();
                const QString word = line.section(QLatin1Char(' '), 0, 0);
                const QString rest = line.section(QLatin1Char(' '), 1);
                if (word == QLatin1String("READY")) {
                    ready = true;
                } else if (word == QLatin1String("ANSWER")) {
                    answerJson = rest;
                } else if (word == QLatin1String("ICE")) {
                    browserCandidates << rest;
                } else if (word == QLatin1String("FRAMES")) {
                    lastStats = rest;
                    framesDecoded = rest.section(QLatin1Char(' '), 0, 0).toInt();
                    decodedSize = rest.section(QLatin1Char(' '), 1, 1);
                } else if (!line.isEmpty()) {
                    errors << line;
                }
            }
        });
        browser.start(
            _node, {QStringLiteral(GLIMMORA_SOURCE_DIR "/tests/core/webrtc/browser_answerer.mjs"),
                    profile.path()});
        auto stopBrowser = qScopeGuard([&] {
            browser.closeWriteChannel();
            if (!browser.waitForFinished(15000)) {
                browser.kill();
                browser.waitForFinished(5000);
            }
        });
        auto toBrowser = [&](const Json &message) {
            browser.write(QByteArray::fromStdString(message.dump()) + '\n');
        };
        QTRY_VERIFY2_WITH_TIMEOUT(ready || browser.state() == QProcess::NotRunning,
                                  qPrintable(errors.join(QLatin1String(" | "))), kWait);
        QVERIFY2(ready, qPrintable(errors.join(QLatin1String(" | "))));

        // The test in the receiver's place: the server's receiver connection, relaying to the
        // browser. The sender's candidates that come before the offer was answered wait.
        QWebSocket receiverSocket;
        QString pin;
        QString senderId;
        QString offerSdp;
        connect(&receiverSocket, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            auto m = SignalMessage::tryParse(text);
            if (!m)
                return;
            if (m->type() == u"pin") {
                pin = m->pin().value_or(QString());
            } else if (m->type() == u"offer" && m->from()) {
                senderId = *m->from();
                offerSdp = m->payloadText("sdp").value_or(QString());
                toBrowser(Json{{"type", "offer"}, {"sdp", offerSdp.toStdString()}});
            } else if (m->type() == u"ice" && m->payload()) {
                Json message = *m->payload();
                message["type"] = "ice";
                toBrowser(message);
            }
        });
        receiverSocket.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(server.port())));
        QTRY_VERIFY_WITH_TIMEOUT(!pin.isEmpty(), kWait);

        // The sender, as the sender screen drives it: capture starts on "paired".
        SignalingClient client(QStringLiteral("Ofis PC"), pin,
                               QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())),
                               std::nullopt);
        SendingConnection sender;
        sendThrough(sender, client);
        rtc::MediaStreamPtr display;
        QString failure;
        auto start = [&]() -> QCoro::Task<> {
            try {
                display = co_await sender.startScreenCapture({.systemAudio = false});
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        };
        connect(&client, &SignalingClient::paired, this,
                [&](const QString &, const QString &) { start(); });
        connect(&client, &SignalingClient::messageReceived, this, [&](const SignalMessage &m) {
            if (m.type() == u"answer")
                sender.handleAnswer(*m.payload());
        });
        client.open();
        QTRY_VERIFY2_WITH_TIMEOUT(!offerSdp.isEmpty() || !failure.isEmpty(), qPrintable(failure),
                                  kWait);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // The browser's answer and candidates go back to the sender through the server.
        QTRY_VERIFY2_WITH_TIMEOUT(!answerJson.isEmpty(),
                                  qPrintable(errors.join(QLatin1String(" | "))), kWait);
        auto toSender = [&](const QString &type, const QString &json) {
            receiverSocket.sendTextMessage(
                SignalMessage(type, {.to = senderId, .payload = Json::parse(json.toStdString())})
                    .toString());
        };
        toSender(QStringLiteral("answer"), answerJson);
        int relayed = 0;
        QTimer relay;
        connect(&relay, &QTimer::timeout, this, [&] {
            for (; relayed < browserCandidates.size(); ++relayed)
                toSender(QStringLiteral("ice"), browserCandidates[relayed]);
        });
        relay.start(50);
        connect(&client, &SignalingClient::messageReceived, this, [&](const SignalMessage &m) {
            if (m.type() == u"ice")
                sender.addCandidate(*m.payload());
        });

        // Decoded, in the browser: more than the first keyframe alone.
        QTRY_VERIFY2_WITH_TIMEOUT(
            framesDecoded > 30 || browser.state() == QProcess::NotRunning,
            qPrintable(lastStats + QLatin1String(" | ") + errors.join(QLatin1String(" | "))),
            kWait);
        qInfo().noquote() << "browser decoded" << framesDecoded << "frames at" << decodedSize;
        QVERIFY2(framesDecoded > 30, qPrintable(errors.join(QLatin1String(" | "))));
        // The whole 16:9 screen, possibly scaled down while the sender's encoder is loaded.
        const int width = decodedSize.section(QLatin1Char('x'), 0, 0).toInt();
        const int height = decodedSize.section(QLatin1Char('x'), 1, 1).toInt();
        QVERIFY2(width >= 320 && std::abs(width * 9 - height * 16) <= 16 * 2,
                 qPrintable(decodedSize));

        relay.stop();
        QVERIFY(waitFor(sender.dispose(), 10s));
        display.reset();
        client.close();
    }

private:
    QString _node;
};

int main(int argc, char **argv)
{
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    BrowserAnswerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browser_answer.moc"
