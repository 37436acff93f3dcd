// The client's side of the handshake, its reconnection and its listeners, against a scripted
// WebSocket peer (to send what the real server never would) and against addresses that do not
// answer.

#include "client_test_support.h"
#include "core/protocol/pin_proof.h"

#include <QTest>
#include <QWebSocketServer>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 10000;

// A WebSocket server whose side of the conversation the test writes by hand.
class ScriptedPeer
{
public:
    ScriptedPeer() : server(QString(), QWebSocketServer::NonSecureMode)
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket *s = server.nextPendingConnection()) {
                sockets.push_back(s);
                requestUrl = s->requestUrl();
                QObject::connect(s, &QWebSocket::textMessageReceived, s,
                                 [this](const QString &text) { received << text; });
            }
        });
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(server.serverPort())); }
    QWebSocket *last() const { return sockets.empty() ? nullptr : sockets.back(); }
    void send(const QString &text) { last()->sendTextMessage(text); }

    QWebSocketServer server;
    std::vector<QWebSocket *> sockets;
    QStringList received;
    QUrl requestUrl;
};

QString challenge(const char *salt)
{
    return SignalMessage(u"challenge"_s, {.payload = Json{{"salt", salt}}}).toString();
}

// A loopback port with nothing listening on it: connections are refused at once.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestSignalingClientProtocol : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SignalingClient> openTo(ScriptedPeer &peer, std::optional<QString> token,
                                            EventLog &log)
    {
        auto client = std::make_unique<SignalingClient>(u"Ofis PC"_s, u"123456"_s, peer.url(),
                                                        std::move(token));
        log.attach(*client);
        client->connect();
        if (!QTest::qWaitFor(
                [&] { return client->state() == SignalingClientState::authenticating; }, kWait))
            return nullptr;
        return client;
    }

private Q_SLOTS:
    void webSocketAddress_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("http, no port") << u"http://192.168.1.20"_s << u"Ofis PC"_s
                                       << u"ws://192.168.1.20:8788/ws?role=sender&name=Ofis+PC"_s;
        QTest::newRow("http, port 80") << u"http://192.168.1.20:80"_s << u"a"_s
                                       << u"ws://192.168.1.20:8788/ws?role=sender&name=a"_s;
        QTest::newRow("https, no port")
            << u"https://tv.local"_s << u"a"_s << u"wss://tv.local:8788/ws?role=sender&name=a"_s;
        QTest::newRow("wss keeps 443")
            << u"wss://tv.local:443"_s << u"a"_s << u"wss://tv.local:443/ws?role=sender&name=a"_s;
        QTest::newRow("ws, port 9000") << u"ws://10.0.0.5:9000/other?x=1"_s << u"a"_s
                                       << u"ws://10.0.0.5:9000/ws?role=sender&name=a"_s;
        QTest::newRow("port 0") << u"http://10.0.0.5:0"_s << u"a"_s
                                << u"ws://10.0.0.5:8788/ws?role=sender&name=a"_s;
        QTest::newRow("reserved characters")
            << u"http://10.0.0.5"_s << u"a&b=c+d/e?f#g%h"_s
            << u"ws://10.0.0.5:8788/ws?role=sender&name=a%26b%3Dc%2Bd%2Fe%3Ff%23g%25h"_s;
        QTest::newRow("non-ASCII") << u"http://10.0.0.5"_s << u"Çay ~-._"_s
                                   << u"ws://10.0.0.5:8788/ws?role=sender&name=%C3%87ay+~-._"_s;
        QTest::newRow("IPv6 host")
            << u"http://[fe80::1]:8788"_s << u""_s << u"ws://[fe80::1]:8788/ws?role=sender&name="_s;
    }

    void webSocketAddress()
    {
        QFETCH(QString, uri);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QUrl url = SignalingClient::webSocketUrl(QUrl(uri), name);
        QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
    }

    void retryDelays()
    {
        const SignalingClient::Timing timing;
        QList<qint64> delays;
        for (int attempts : {0, 1, 2, 3, 4, 5, 6, 63, 64, 1000})
            delays << SignalingClient::retryDelay(attempts, timing).count();
        QCOMPARE(delays,
                 (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000, 8000}));
    }

    void tokenTakesPrecedenceOverPin()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, u"tok-00112233445566ff"_s, log);
        QVERIFY(client);
        QCOMPARE(peer.requestUrl.path(), u"/ws"_s);
        QCOMPARE(peer.requestUrl.query(QUrl::FullyEncoded), u"role=sender&name=Ofis+PC"_s);
        peer.send(challenge("0123456789abcdef0123456789abcdef"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        QCOMPARE(peer.received[0],
                 u"{\"type\":\"trust\",\"payload\":{\"token\":\"tok-00112233445566ff\"}}"_s);
        // The challenge itself never reaches listeners.
        QCOMPARE(log.events, (QStringList{u"_state:connecting"_s, u"_state:authenticating"_s}));
    }

    void pinProofAnswersChallenge()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        const char *salt = "00000000000000000000000000000001";
        peer.send(challenge(salt));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        const QString proof = PinProof::compute(u"123456"_s, QString::fromLatin1(salt));
        QCOMPARE(peer.received[0],
                 u"{\"type\":\"auth\",\"payload\":{\"proof\":\""_s + proof + u"\"}}"_s);
    }

    void challengesThatGetNoAnswer_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("no payload") << u"{\"type\":\"challenge\"}"_s;
        QTest::newRow("payload not a map") << u"{\"type\":\"challenge\",\"payload\":[1]}"_s;
        QTest::newRow("salt null") << u"{\"type\":\"challenge\",\"payload\":{\"salt\":null}}"_s;
        QTest::newRow("salt a number") << u"{\"type\":\"challenge\",\"payload\":{\"salt\":7}}"_s;
    }

    void challengesThatGetNoAnswer()
    {
        QFETCH(QString, frame);
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        peer.send(frame);
        // Frames are handled in order: the answer to this second challenge is the first thing
        // the peer hears only if the first one got none.
        peer.send(challenge("ffffffffffffffffffffffffffffffff"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        const QString proof = PinProof::compute(u"123456"_s, u"ffffffffffffffffffffffffffffffff"_s);
        QVERIFY(peer.received[0].contains(proof));
        QCOMPARE(client->state(), SignalingClientState::authenticating);
    }

    void unreadableFramesAreIgnored()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        peer.last()->sendBinaryMessage(QByteArrayLiteral("{\"type\":\"paired\"}"));
        peer.send(u"not json"_s);
        peer.send(u"[\"paired\"]"_s);
        peer.send(u"{\"type\":7}"_s);
        peer.send(u"{\"type\":\"hello\",\"payload\":3}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 3, kWait);
        // Unknown types are passed on as they are.
        QCOMPARE(log.events.back(), u"hello"_s);
        QCOMPARE(client->state(), SignalingClientState::authenticating);
    }

    void pairedWithoutPayloadLeavesNoToken()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, u"tok-00112233445566ff"_s, log);
        QVERIFY(client);
        peer.send(u"{\"type\":\"paired\",\"from\":\"s1\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::paired, kWait);
        QVERIFY(!client->issuedToken());
        peer.send(u"{\"type\":\"paired\",\"payload\":{\"token\":5}}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"paired"_s), 2, kWait);
        QVERIFY(!client->issuedToken());
    }

    void errorsThatAreNotFinal()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        peer.send(u"{\"type\":\"error\",\"reason\":\"join-failed\"}"_s);
        peer.send(u"{\"type\":\"error\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 4, kWait);
        QCOMPARE(log.events.mid(2), (QStringList{u"error:join-failed"_s, u"error"_s}));
        QCOMPARE(client->state(), SignalingClientState::authenticating);
    }

    void closedWhileOpeningNeverAuthenticates()
    {
        ScriptedPeer peer;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, peer.url(), std::nullopt);
        log.attach(client);
        auto task = client.connect();
        client.close(); // the handshake has not had a turn of the loop yet
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.events, (QStringList{u"_state:connecting"_s, u"_state:disconnected"_s}), kWait);
        QCOMPARE(client.state(), SignalingClientState::disconnected);
        QVERIFY(!client.pendingRetryDelay());
        // The opening did complete, and the client hung up on its own.
        QCOMPARE(int(peer.sockets.size()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.last()->state(), QAbstractSocket::UnconnectedState, kWait);
    }

    void unreachableReceiverBacksOff()
    {
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s,
                               QUrl(u"http://127.0.0.1:%1"_s.arg(closedPort())), std::nullopt);
        log.attach(client);
        // Each connect() is what the retry timer would run; calling it at once replaces the
        // pending retry, so the sequence is walked without waiting through it.
        QList<qint64> delays;
        QList<int> failuresSeen;
        for (int attempt = 0; attempt < 6; ++attempt) {
            auto task = client.connect();
            QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
            QCOMPARE(client.state(), SignalingClientState::disconnected);
            QVERIFY(client.pendingRetryDelay());
            delays << client.pendingRetryDelay()->count();
            failuresSeen << log.count(u"error:connection-failed"_s);
        }
        QCOMPARE(delays, (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000}));
        // Silent twice, then "connection-failed" on the third and every later failure.
        QCOMPARE(failuresSeen, (QList<int>{0, 0, 1, 2, 3, 4}));
        QCOMPARE(log.events.mid(0, 6),
                 (QStringList{u"_state:connecting"_s, u"_state:disconnected"_s,
                              u"_state:connecting"_s, u"_state:disconnected"_s,
                              u"_state:connecting"_s, u"error:connection-failed"_s}));
        QCOMPARE(log.events.at(6), u"_state:disconnected"_s);
    }

    void retryTimerRunsOnItsOwn()
    {
        // The sender screen's way: give up on the first "connection-failed" by closing.
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s,
                               QUrl(u"http://127.0.0.1:%1"_s.arg(closedPort())), std::nullopt);
        client.setTiming({.openTimeout = 10s, .retryBase = 20ms, .retryCap = 80ms});
        log.attach(client);
        client.on(u"error"_s, [&](const SignalMessage &) { client.close(); });
        client.connect();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"error:connection-failed"_s), 1, kWait);
        QCOMPARE(log.count(u"_state:connecting"_s), 3);
        // Closed inside the listener: the disconnect that follows schedules nothing.
        QCOMPARE(log.events.back(), u"_state:disconnected"_s);
        QVERIFY(!client.pendingRetryDelay());
        QTest::qWait(200);
        QCOMPARE(log.count(u"_state:connecting"_s), 3);
    }

    void openingTimesOut()
    {
        // Accepts the TCP connection and never answers the upgrade.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s,
                               QUrl(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())),
                               std::nullopt);
        client.setTiming({.openTimeout = 200ms});
        log.attach(client);
        auto task = client.connect();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QCOMPARE(log.events, (QStringList{u"_state:connecting"_s, u"_state:disconnected"_s}));
        QCOMPARE(client.pendingRetryDelay(), std::optional(500ms));
        QVERIFY(silent.hasPendingConnections());
    }

    void throwingListenerDoesNotStopTheOthers()
    {
        SignalingClient client(u"Ofis PC"_s, u"123456"_s,
                               QUrl(u"http://127.0.0.1:%1"_s.arg(closedPort())), std::nullopt);
        QStringList calls;
        client.on(u"_state"_s, [&](const SignalMessage &m) {
            calls << u"first:"_s + *m.reason();
            throw std::runtime_error("listener failure");
        });
        client.on(u"_state"_s, [&](const SignalMessage &) {
            calls << u"second"_s;
            throw 42; // not even an exception class
        });
        client.on(u"*"_s, [&](const SignalMessage &) { calls << u"star"_s; });
        client.on(u"_state"_s, [&](const SignalMessage &) {
            calls << u"third"_s;
            // Registering while the list is being walked is safe; it runs from the next event.
            client.on(u"_state"_s, [&](const SignalMessage &) { calls << u"late"_s; });
        });
        auto task = client.connect();
        QCOMPARE(calls, (QStringList{u"first:connecting"_s, u"second"_s, u"third"_s, u"star"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QCOMPARE(calls.mid(4, 4),
                 (QStringList{u"first:disconnected"_s, u"second"_s, u"third"_s, u"late"_s}));
        client.close();
    }

    void destroyedWhileOpeningStillCompletesConnect()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto client = std::make_unique<SignalingClient>(
            u"Ofis PC"_s, u"123456"_s, QUrl(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())),
            std::nullopt);
        auto task = client->connect();
        QVERIFY(!task.isReady());
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
    }
};

QTEST_GUILESS_MAIN(TestSignalingClientProtocol)
#include "tst_signaling_client_protocol.moc"
