// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sender's signaling client against the real signaling server on loopback.// The sender's
// signaling client against the real signaling server on loopback.

#include "client_test_support.h"
#include "core/server/signaling_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using glimmora::Json;

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 10000; // ms; generous for a shared machine, never reached when things work

SignalMessage tagged(const char *type, const char *n)
{
    return SignalMessage(QString::fromLatin1(type), {.payload = Json{{"n", n}}});
}

QUrl serverUrl(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace

class TestSignalingClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SignalingServer> server;
    std::unique_ptr<ReceiverPeer> receiver;

    quint16 port() const { return server->port(); }

    // The server's live WebSocket connections, the receiver's included.
    int connectedWebSockets() const
    {
        int count = 0;
        for (const QWebSocket *socket : server->findChildren<QWebSocket *>())
            count += socket->state() == QAbstractSocket::ConnectedState;
        return count;
    }

    std::unique_ptr<SignalingClient> makeClient(const QString &pin,
                                                std::optional<QString> token = std::nullopt,
                                                const QString &name = QStringLiteral("Ofis PC"))
    {
        return std::make_unique<SignalingClient>(name, pin, serverUrl(port()), std::move(token));
    }

    // Pairs one client with the PIN and returns it still connected.
    std::unique_ptr<SignalingClient> pairWithPin(EventLog *log = nullptr)
    {
        auto client = makeClient(receiver->pin);
        if (log)
            log->attach(*client);
        client->open();
        if (!QTest::qWaitFor([&] { return client->state() == SignalingClientState::Paired; },
                             kWait))
            return nullptr;
        return client;
    }

private Q_SLOTS:
    void init()
    {
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tls = false; // one test below pairs with TLS served on the same port
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY(server->start());
        receiver = std::make_unique<ReceiverPeer>(port());
        QTRY_VERIFY_WITH_TIMEOUT(!receiver->pin.isEmpty(), kWait);
    }

    void cleanup()
    {
        // The receiver leaves first and the senders' ends are let through before stopping, so
        // that stop() finds no paired sender left to tell.
        receiver.reset();
        QTRY_COMPARE_WITH_TIMEOUT(connectedWebSockets(), 0, kWait);
        server->stop();
        server.reset();
    }

    void pairsWithPinAndReceivesToken()
    {
        EventLog log;
        // Spaces, reserved characters and non-ASCII letters survive the trip through the URL.
        const QString name = QStringLiteral("Ofis PC & Çay+1/2");
        auto client = makeClient(receiver->pin, std::nullopt, name);
        log.attach(*client);
        QSignalSpy states(client.get(), &SignalingClient::stateChanged);
        auto task = client->open();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Paired, kWait);

        QCOMPARE(log.events, (QStringList{u"state:connecting"_s, u"state:authenticating"_s,
                                          u"state:paired"_s, u"paired"_s, u"message:paired"_s}));
        QCOMPARE(states.size(), 3);
        QCOMPARE(states.at(2).at(0).value<SignalingClient::State>(), SignalingClientState::Paired);
        QVERIFY(client->issuedToken().has_value());
        QVERIFY(client->issuedToken()->startsWith(u"tok-"));
        QCOMPARE(log.pairedToken, *client->issuedToken());
        QCOMPARE(log.pairedSenderId, u"s1"_s);
        QCOMPARE(log.messages.back().from(), QStringLiteral("s1"));

        QTRY_COMPARE_WITH_TIMEOUT(receiver->messages.back().messageType(), MessageType::Joined,
                                  kWait);
        QCOMPARE(receiver->messages.back().name(), name);

        // The receiver's answer comes back with from = "receiver".
        QSignalSpy messages(client.get(), &SignalingClient::messageReceived);
        receiver->send(SignalMessage(
            MessageType::Answer, {.to = QStringLiteral("s1"), .payload = Json{{"sdp", "v=0"}}}));
        QVERIFY(messages.wait(kWait));
        const auto answer = messages.at(0).at(0).value<SignalMessage>();
        QCOMPARE(answer.messageType(), MessageType::Answer);
        QCOMPARE(answer.from(), QStringLiteral("receiver"));
        QCOMPARE(answer.payloadText("sdp"), QStringLiteral("v=0"));
        QCOMPARE(log.events.back(), u"message:answer"_s);
    }

    void pairsWithServerThatAlsoSpeaksTls()
    {
        // The product's server answers TLS and plain connections on one port; the sender's
        // client speaks plain WebSocket to an http address.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tlsDirectory = dir.path();
        SignalingServer tlsServer(settings);
        QVERIFY(tlsServer.start());
        ReceiverPeer tlsReceiver(tlsServer.port());
        QTRY_VERIFY_WITH_TIMEOUT(!tlsReceiver.pin.isEmpty(), kWait);

        SignalingClient client(u"Ofis PC"_s, tlsReceiver.pin, serverUrl(tlsServer.port()),
                               std::nullopt);
        client.open();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), SignalingClientState::Paired, kWait);
        client.close();
        tlsReceiver.socket.close();
        QTRY_COMPARE_WITH_TIMEOUT(tlsServer.openConnectionCount(), 0, kWait);
        tlsServer.stop();
    }

    void pairsWithTrustToken()
    {
        auto first = pairWithPin();
        QVERIFY(first);
        const QString token = *first->issuedToken();
        first->close();

        EventLog log;
        // The PIN is wrong on purpose: with a token it must never be tried.
        auto client = makeClient(QStringLiteral("xxxxxx"), token);
        log.attach(*client);
        client->open();
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Paired, kWait);
        QCOMPARE(log.events, (QStringList{u"state:connecting"_s, u"state:authenticating"_s,
                                          u"state:paired"_s, u"paired"_s, u"message:paired"_s}));
        // A token login issues no new token.
        QVERIFY(!client->issuedToken().has_value());
        QVERIFY(log.pairedToken.isEmpty());
        QCOMPARE(log.pairedSenderId, u"s2"_s);
    }

    void refusalsAreFinal_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong PIN") << QStringLiteral("bad-pin");
        QTest::newRow("unknown token") << QStringLiteral("bad-token");
        QTest::newRow("four senders already") << QStringLiteral("room-full");
        QTest::newRow("ten failures before") << QStringLiteral("rate-limited");
    }

    void refusalsAreFinal()
    {
        QFETCH(QString, reason);
        std::vector<std::unique_ptr<SignalingClient>> others;
        QString pin = receiver->pin;
        std::optional<QString> token;
        if (reason == u"bad-pin") {
            pin = pin == u"000000" ? QStringLiteral("111111") : QStringLiteral("000000");
        } else if (reason == u"bad-token") {
            token = QStringLiteral("tok-0123456789abcdef");
        } else if (reason == u"room-full") {
            for (int i = 0; i < 4; ++i) {
                others.push_back(pairWithPin());
                QVERIFY(others.back());
            }
        } else if (reason == u"rate-limited") {
            for (int i = 0; i < 10; ++i) {
                auto wrong = makeClient(QStringLiteral("abcdef"));
                wrong->open();
                QTRY_COMPARE_WITH_TIMEOUT(wrong->state(), SignalingClientState::Failed, kWait);
            }
        }

        EventLog log;
        auto client = makeClient(pin, token);
        log.attach(*client);
        SignalingClientState stateInErrorSlot = SignalingClientState::Connecting;
        QObject::connect(client.get(), &SignalingClient::errorReceived, client.get(),
                         [&] { stateInErrorSlot = client->state(); });
        client->open();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"error:"_s + reason), 1, kWait);

        QCOMPARE(client->state(), SignalingClientState::Failed);
        QCOMPARE(stateInErrorSlot, SignalingClientState::Failed);
        QCOMPARE(log.events.mid(log.events.size() - 3),
                 (QStringList{u"state:failed"_s, u"error:"_s + reason, u"message:error"_s}));
        // Final: the server's close is not followed by a retry, and open() does nothing.
        QTRY_COMPARE_WITH_TIMEOUT(connectedWebSockets(), 1 + int(others.size()), kWait);
        QVERIFY(!client->pendingRetryDelay());
        const QStringList before = log.events;
        auto task = client->open();
        QVERIFY(task.isReady());
        QCoreApplication::processEvents();
        QCOMPARE(log.events, before);
        QCOMPARE(client->state(), SignalingClientState::Failed);
    }

    void queuedMessagesGoOutBeforePairedListeners()
    {
        auto client = makeClient(receiver->pin);
        client->send(tagged("offer", "1"));
        client->send(tagged("ice", "2"));
        // Sent from a "paired" slot: must follow the queued ones.
        QObject::connect(client.get(), &SignalingClient::paired, client.get(),
                         [&] { client->send(tagged("ice", "3")); });
        client->open();
        QTRY_COMPARE_WITH_TIMEOUT(receiver->messages.size(), size_t(5), kWait);
        QCOMPARE(receiver->received(), (QStringList{u"pin//"_s, u"joined/s1/"_s, u"offer/s1/1"_s,
                                                    u"ice/s1/2"_s, u"ice/s1/3"_s}));
    }

    void droppedConnectionIsRetriedAfterHalfASecond()
    {
        TcpProxy proxy(port());
        EventLog log;
        SignalingClient client(QStringLiteral("Ofis PC"), receiver->pin, serverUrl(proxy.port()),
                               std::nullopt);
        log.attach(client);
        client.open();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), SignalingClientState::Paired, kWait);
        log.events.clear();

        proxy.cutAll();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), SignalingClientState::Disconnected, kWait);
        QCOMPARE(client.pendingRetryDelay(), std::optional(500ms));
        QCOMPARE(log.events, QStringList{u"state:disconnected"_s});
        // Given while the link is down: queued, and flushed on the next "paired".
        client.send(tagged("offer", "again"));

        // The retry runs on its own and re-runs the whole handshake with the same PIN.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), SignalingClientState::Paired, kWait);
        QCOMPARE(proxy.accepted, 2);
        QCOMPARE(client.reconnectAttempts(), 0);
        QCOMPARE(log.events, (QStringList{u"state:disconnected"_s, u"state:connecting"_s,
                                          u"state:authenticating"_s, u"state:paired"_s, u"paired"_s,
                                          u"message:paired"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(receiver->received().contains(u"offer/s2/again"_s), kWait);
        QVERIFY(receiver->received().contains(u"left/s1/"_s));
    }

    void receiverGoneIsPassedOnAndRetried()
    {
        EventLog log;
        auto client = pairWithPin(&log);
        QVERIFY(client);
        log.events.clear();
        receiver->socket.close();
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Disconnected, kWait);
        // Not one of the final reasons: no state change of its own, then the socket's end.
        QCOMPARE(log.events, (QStringList{u"error:receiver-gone"_s, u"message:error"_s,
                                          u"state:disconnected"_s}));
        QVERIFY(client->pendingRetryDelay());
        client->close();
        QVERIFY(!client->pendingRetryDelay());
    }

    void closeWhilePairedEndsWithoutRetry()
    {
        EventLog log;
        auto client = pairWithPin(&log);
        QVERIFY(client);
        log.events.clear();
        client->close();
        QCOMPARE(client->state(), SignalingClientState::Disconnected);
        QVERIFY(log.events.isEmpty()); // nothing at once ...
        // ... Disconnected once the socket has really ended, and no retry.
        QTRY_COMPARE_WITH_TIMEOUT(log.events, QStringList{u"state:disconnected"_s}, kWait);
        QVERIFY(!client->pendingRetryDelay());
        QTRY_VERIFY_WITH_TIMEOUT(receiver->received().contains(u"left/s1/"_s), kWait);
        // After close, send() only queues; nothing reaches the receiver.
        client->send(tagged("offer", "late"));
        QCOMPARE(connectedWebSockets(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSignalingClient)
#include "tst_signaling_client.moc"
