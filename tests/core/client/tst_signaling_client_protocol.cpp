// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The client's side of the handshake, its reconnection and its listeners, against a scripted
// WebSocket peer (to send what the real server never would) and against addresses that do not
// answer.

#include "client_test_support.h"
#include "core/protocol/pin_proof.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocketServer>

using glimmora::Json;

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Upper bound, in milliseconds, for every QTRY wait and qWaitFor in this file; passing tests
// finish well before it.
constexpr int kWait = 10000;

// A WebSocket server whose side of the conversation the test writes by hand.
class ScriptedPeer
{
public:
    // Plain (non-TLS) WebSocket server with an empty server name. Listening on port 0 lets the
    // system pick a free loopback port, which url() reads back.
    ScriptedPeer() : server(QString(), QWebSocketServer::NonSecureMode)
    {
        server.listen(QHostAddress::LocalHost, 0);
        // Drains every pending connection in one go. Each socket is parented to the server so it
        // lives as long as the peer. requestUrl is overwritten by the newest connection. Every
        // text frame from any socket is appended to received in arrival order.
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket *s = server.nextPendingConnection()) {
                s->setParent(&server); // handed over without an owner
                sockets.push_back(s);
                requestUrl = s->requestUrl();
                QObject::connect(s, &QWebSocket::textMessageReceived, s,
                                 [this](const QString &text) { received << text; });
            }
        });
    }

    // An http address, as the sender would be given; the client itself derives the ws URL from it.
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(server.serverPort())); }
    // Null until a client has connected. send() uses last() without a check, so call it only once
    // openTo (or a wait on the state) has shown a connection exists.
    QWebSocket *last() const { return sockets.empty() ? nullptr : sockets.back(); }
    void send(const QString &text) { last()->sendTextMessage(text); }

    QWebSocketServer server;
    std::vector<QWebSocket *> sockets;
    QStringList received;
    QUrl requestUrl;
};

// A challenge frame carrying the given salt as its payload, serialized the same way the real
// server's frames are.
QString challenge(const char *salt)
{
    return SignalMessage(MessageType::Challenge, {.payload = Json{{"salt", salt}}}).toString();
}

} // namespace

// Drives the client from the outside: pure address and delay helpers, a hand-written peer for the
// handshake, and refusing or silent ports for reconnection and timeouts.
class TestSignalingClientProtocol : public QObject
{
    Q_OBJECT

private:
    // Opens a client with the fixed name "Ofis PC" and PIN "123456". The log is attached before
    // open() so that the very first state change is recorded. Authenticating means the WebSocket
    // upgrade succeeded. Null on timeout makes the caller's QVERIFY fail. A token makes the client
    // log in with it instead of the PIN.
    std::unique_ptr<SignalingClient> openTo(ScriptedPeer &peer, std::optional<QString> token,
                                            EventLog &log)
    {
        auto client = std::make_unique<SignalingClient>(u"Ofis PC"_s, u"123456"_s, peer.url(),
                                                        std::move(token));
        log.attach(*client);
        client->open();
        if (!QTest::qWaitFor(
                [&] { return client->state() == SignalingClientState::Authenticating; }, kWait))
            return nullptr;
        return client;
    }

private Q_SLOTS:
    // Rows cover several address rules. http becomes ws and https becomes wss. A missing port, 0,
    // or 80 under http becomes 8788, while an explicit port such as 443 or 9000 is kept. Any path
    // and query are replaced by /ws?role=sender&name=…. In the name, a space becomes '+', reserved
    // characters are percent-encoded, non-ASCII is encoded as UTF-8 ("Ç" becomes %C3%87), and ~-._
    // stay as they are.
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
        // An IPv6 host keeps its brackets, and an empty name still leaves "name=" in the query.
        QTest::newRow("IPv6 host")
            << u"http://[fe80::1]:8788"_s << u""_s << u"ws://[fe80::1]:8788/ws?role=sender&name="_s;
    }

    void webSocketAddress()
    {
        QFETCH(QString, uri);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Comparing the encoded bytes, not the QUrl, checks the exact percent-encoding of the
        // query.
        const QUrl url = SignalingClient::webSocketUrl(QUrl(uri), name);
        QCOMPARE(QString::fromLatin1(url.toEncoded()), expected);
    }

    // With default Timing, each delay is twice the one before, starting at 500 ms (attempts 0, 1,
    // 2, 3 give 500, 1000, 2000, 4000). From attempt 4 every delay is the 8000 ms cap, even for
    // very large attempt counts such as 63, 64 or 1000.
    void retryDelays()
    {
        const SignalingClient::Timing timing;
        QList<qint64> delays;
        for (int attempts : {0, 1, 2, 3, 4, 5, 6, 63, 64, 1000})
            delays << SignalingClient::retryDelay(attempts, timing).count();
        QCOMPARE(delays,
                 (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000, 8000, 8000, 8000, 8000}));
    }

    // With a token, the client answers the challenge with a trust frame naming that token, and
    // never with a PIN proof. The request URL is also checked: path /ws, and a query with role and
    // the '+'-encoded name.
    void tokenTakesPrecedenceOverPin()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, u"tok-00112233445566ff"_s, log);
        QVERIFY(client);
        QCOMPARE(peer.requestUrl.path(), u"/ws"_s);
        QCOMPARE(peer.requestUrl.query(QUrl::FullyEncoded), u"role=sender&name=Ofis+PC"_s);
        // A 32-hex-digit salt. Its value does not matter here, since the trust frame does not
        // depend on it.
        peer.send(challenge("0123456789abcdef0123456789abcdef"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        QCOMPARE(peer.received[0],
                 u"{\"type\":\"trust\",\"payload\":{\"token\":\"tok-00112233445566ff\"}}"_s);
        // The challenge itself is never signalled.
        QCOMPARE(log.events, (QStringList{u"state:connecting"_s, u"state:authenticating"_s}));
    }

    // Without a token, the answer is an auth frame whose proof is PinProof::compute(PIN, salt).
    // The expected text is spelled out in full, so key order and spacing in the client's JSON
    // matter.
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

    // Each row is a challenge lacking a usable string salt: no payload, a payload that is not an
    // object, a null salt, or a numeric salt.
    void challengesThatGetNoAnswer_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("no payload") << u"{\"type\":\"challenge\"}"_s;
        QTest::newRow("payload not a map") << u"{\"type\":\"challenge\",\"payload\":[1]}"_s;
        QTest::newRow("salt null") << u"{\"type\":\"challenge\",\"payload\":{\"salt\":null}}"_s;
        QTest::newRow("salt a number") << u"{\"type\":\"challenge\",\"payload\":{\"salt\":7}}"_s;
    }

    // The peer's first received frame must carry the proof for the second, well-formed salt. The
    // state is still Authenticating afterwards, so a malformed challenge neither fails the
    // handshake nor gets an answer.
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
        QCOMPARE(client->state(), SignalingClientState::Authenticating);
    }

    // Ignored frames: a binary frame, text that is not JSON, a JSON array, a non-string type, and
    // the readable "hello" and "answer" that arrive before pairing. The count of 6 is two state
    // events, the three for pairing, and the single later "hello".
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
        // Before the pairing nothing but the handshake is looked at, readable or not.
        peer.send(u"{\"type\":\"hello\",\"payload\":2}"_s);
        peer.send(u"{\"type\":\"answer\",\"payload\":{\"type\":\"answer\",\"sdp\":\"v=0\"}}"_s);
        peer.send(u"{\"type\":\"paired\",\"from\":\"s1\"}"_s);
        peer.send(u"{\"type\":\"hello\",\"payload\":3}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 6, kWait);
        // Unknown types are passed on as they are, once paired.
        QCOMPARE(log.events.mid(2), (QStringList{u"state:paired"_s, u"paired"_s,
                                                 u"message:paired"_s, u"message:hello"_s}));
        // The "hello" that arrives after pairing is delivered with its payload untouched; here
        // that payload is the number 3.
        QCOMPARE(log.messages.back().payload()->get<int>(), 3);
        QCOMPARE(client->state(), SignalingClientState::Paired);
    }

    // A paired frame with only "from" pairs the client. The paired signal then carries an empty
    // token and the sender s1, and issuedToken stays empty.
    void pairedWithoutPayloadLeavesNoToken()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, u"tok-00112233445566ff"_s, log);
        QVERIFY(client);
        peer.send(u"{\"type\":\"paired\",\"from\":\"s1\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Paired, kWait);
        QVERIFY(!client->issuedToken());
        QCOMPARE(log.pairedToken, QString());
        QCOMPARE(log.pairedSenderId, u"s1"_s);
        // A second paired frame while already paired still emits paired. A non-string token is
        // treated as absent, and a missing "from" gives an empty sender id.
        peer.send(u"{\"type\":\"paired\",\"payload\":{\"token\":5}}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"paired"_s), 2, kWait);
        QVERIFY(!client->issuedToken());
        QCOMPARE(log.pairedToken, QString());
        QCOMPARE(log.pairedSenderId, QString());
    }

    // Error reasons that are not refusals are passed on during the handshake, each as
    // errorReceived followed by messageReceived. A missing reason is reported as "unknown", and
    // the state stays Authenticating.
    void errorsThatAreNotFinal()
    {
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        peer.send(u"{\"type\":\"error\",\"reason\":\"join-failed\"}"_s);
        peer.send(u"{\"type\":\"error\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(log.events.size(), 6, kWait);
        QCOMPARE(log.events.mid(2), (QStringList{u"error:join-failed"_s, u"message:error"_s,
                                                 u"error:unknown"_s, u"message:error"_s}));
        QCOMPARE(client->state(), SignalingClientState::Authenticating);
    }

    // close() right after open(), before the event loop has run. The open task still finishes,
    // Disconnected follows Connecting, and no retry is scheduled.
    void closedWhileOpeningNeverAuthenticates()
    {
        ScriptedPeer peer;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, peer.url(), std::nullopt);
        log.attach(client);
        auto task = client.open();
        client.close(); // the handshake has not had a turn of the loop yet
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.events, (QStringList{u"state:connecting"_s, u"state:disconnected"_s}), kWait);
        QCOMPARE(client.state(), SignalingClientState::Disconnected);
        QVERIFY(!client.pendingRetryDelay());
        // The opening did complete, and the client hung up on its own.
        QCOMPARE(int(peer.sockets.size()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.last()->state(), QAbstractSocket::UnconnectedState, kWait);
    }

    // close() called from inside the Connecting notification. The state is Disconnected at once,
    // but the matching stateChanged arrives only on a later turn of the loop.
    void closedFromConnectingSlotStillAnnouncesDisconnected()
    {
        ScriptedPeer peer;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, peer.url(), std::nullopt);
        log.attach(client);
        QObject::connect(&client, &SignalingClient::stateChanged, &client,
                         [&](SignalingClient::State s) {
                             if (s == SignalingClientState::Connecting)
                                 client.close();
                         });
        auto task = client.open();
        // Ready at once: the close inside the slot ends open() before any socket exists.
        QVERIFY(task.isReady()); // closed before any socket was made
        QCOMPARE(client.state(), SignalingClientState::Disconnected);
        QCOMPARE(log.events, QStringList{u"state:connecting"_s}); // nothing at once ...
        // ... but a view bound to the state must not be left showing Connecting.
        QTRY_COMPARE_WITH_TIMEOUT(
            log.events, (QStringList{u"state:connecting"_s, u"state:disconnected"_s}), kWait);
        QVERIFY(!client.pendingRetryDelay());
    }

    // A slot may destroy the client outright (a screen dropping its client on an error); the
    // client must not touch itself after that signal, whichever step it was in.
    void destroyedFromItsOwnSlot_data()
    {
        // deleteOn names the event whose slot deletes the client. frame is what the peer sends
        // once the client is Authenticating; it is empty for the events that come before that, and
        // holds several frames separated by '\n'.
        QTest::addColumn<QString>("deleteOn");
        QTest::addColumn<QString>("frame");
        QTest::newRow("connecting") << u"state:connecting"_s << QString();
        QTest::newRow("authenticating") << u"state:authenticating"_s << QString();
        const QString paired = u"{\"type\":\"paired\",\"from\":\"s1\"}"_s;
        QTest::newRow("state paired") << u"state:paired"_s << paired;
        QTest::newRow("paired") << u"paired"_s << paired;
        QTest::newRow("message paired") << u"message:paired"_s << paired;
        const QString refused = u"{\"type\":\"error\",\"reason\":\"bad-pin\"}"_s;
        QTest::newRow("state failed") << u"state:failed"_s << refused;
        QTest::newRow("error") << u"error:bad-pin"_s << refused;
        // Frames on lines of their own: an ordinary message counts once paired.
        QTest::newRow("message") << u"message:hello"_s << paired + u"\n{\"type\":\"hello\"}"_s;
    }

    void destroyedFromItsOwnSlot()
    {
        QFETCH(QString, deleteOn);
        QFETCH(QString, frame);
        ScriptedPeer peer;
        // Allocated with new because a slot deletes it. QPointer tracks the deletion, so the test
        // never touches a dead client.
        auto *client = new SignalingClient(u"Ofis PC"_s, u"123456"_s, peer.url(), std::nullopt);
        QPointer<SignalingClient> alive(client);
        // The queued offer means the paired path also has a flush pending when the client is
        // deleted in one of its slots.
        client->send(SignalMessage(MessageType::Offer)); // queued: flushed on "paired"
        // Takes deleteOn by reference (it outlives every emission) and the client by value. Each
        // connection lambda copies deleteIf.
        const auto deleteIf = [&, client](const QString &event) {
            if (event == deleteOn)
                delete client;
        };
        QObject::connect(client, &SignalingClient::stateChanged, client,
                         [=](SignalingClient::State s) { deleteIf(u"state:"_s + stateName(s)); });
        QObject::connect(client, &SignalingClient::paired, client, [=] { deleteIf(u"paired"_s); });
        QObject::connect(client, &SignalingClient::errorReceived, client,
                         [=](const QString &reason) { deleteIf(u"error:"_s + reason); });
        QObject::connect(client, &SignalingClient::messageReceived, client,
                         [=](const SignalMessage &m) { deleteIf(u"message:"_s + m.type()); });
        // The task is kept to show that open()'s coroutine still finishes after the client is
        // gone.
        auto task = client->open();
        if (!frame.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(
                alive && alive->state() == SignalingClientState::Authenticating, kWait);
            for (const QString &line : frame.split(u'\n'))
                peer.send(line);
        }
        // When a frame was sent, the peer's socket closing shows that destroying the client also
        // ended its connection.
        QTRY_VERIFY_WITH_TIMEOUT(!alive, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        if (!frame.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(peer.last()->state(), QAbstractSocket::UnconnectedState,
                                      kWait);
    }

    // What a receiver sends is bounded like what the server hears: too much ends the connection
    // (and the client retries as after any drop) instead of being buffered without end.
    void oversizedMessagesEndTheConnection_data()
    {
        // Rows: exactly the cap split into 64 KiB frames is delivered; one byte more in 64 KiB
        // frames is not; cap+1 in one frame (the frame size 4×cap exceeds the message) is not;
        // 8×cap in frames of 4×cap is not.
        const int cap = int(SignalingClient::maxIncomingMessageSize);
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("peerFrameSize");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("at the cap, in frames") << cap << 64 * 1024 << true;
        QTest::newRow("over the cap, in frames") << cap + 1 << 64 * 1024 << false;
        QTest::newRow("one frame over the cap") << cap + 1 << 4 * cap << false;
        QTest::newRow("far over the cap") << 8 * cap << 4 * cap << false;
    }

    void oversizedMessagesEndTheConnection()
    {
        QFETCH(int, size);
        QFETCH(int, peerFrameSize);
        QFETCH(bool, delivered);
        ScriptedPeer peer;
        EventLog log;
        auto client = openTo(peer, std::nullopt, log);
        QVERIFY(client);
        peer.send(u"{\"type\":\"paired\",\"from\":\"s1\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Paired, kWait);
        log.messages.clear();
        // Head and tail are ASCII (25 and 2 characters) and the filler is 'x', so the UTF-8 size
        // equals size exactly. For example, size 1000 gives 973 filler characters.
        const QString head = u"{\"type\":\"big\",\"payload\":\""_s;
        const QString tail = u"\"}"_s;
        const QString text = head + QString(size - head.size() - tail.size(), u'x') + tail;
        QCOMPARE(text.toUtf8().size(), size);
        // Sets how the peer splits its outgoing messages into frames, so the client sees the same
        // message in one frame or in many.
        peer.last()->setOutgoingFrameSize(quint64(peerFrameSize));
        peer.send(text);
        // Followed by a small message, so that the outcome is known either way.
        peer.send(u"{\"type\":\"hello\"}"_s);
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(log.count(u"message:hello"_s), 1, kWait);
            QCOMPARE(log.count(u"message:big"_s), 1);
            QCOMPARE(int(log.messages.front().payload()->get<std::string>().size()),
                     size - head.size() - tail.size());
            QCOMPARE(client->state(), SignalingClientState::Paired);
        } else {
            // The rejected message is followed by a close with TooMuchData, nothing reaches
            // messageReceived, and the first retry is at 500 ms, as after any other drop.
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClientState::Disconnected, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(peer.last()->state(), QAbstractSocket::UnconnectedState,
                                      kWait);
            QCOMPARE(peer.last()->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
            QVERIFY(log.messages.empty());
            QCOMPARE(client->pendingRetryDelay(), std::optional(500ms));
        }
        client->close();
    }

    // What a QML view binds to: the state with its enumerators, and the signals' arguments.
    void qmlBindsToStateAndSignals()
    {
        // Registered under a test-only URI so that QML can compare against the SignalingClient
        // enumerators. The instance is reached through the "client" context property.
        qmlRegisterUncreatableType<SignalingClient>("Glimmora.ClientTest", 1, 0, "SignalingClient",
                                                    u"made by the sender screen"_s);
        ScriptedPeer peer;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, peer.url(), std::nullopt);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(u"client"_s, &client);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Glimmora.ClientTest
            QtObject {
                id: root
                readonly property bool authenticating:
                    client.state === SignalingClient.Authenticating
                readonly property bool isPaired: client.state === SignalingClient.Paired
                property string token: "none"
                property string senderId
                property string error
                property Connections connections: Connections {
                    target: client
                    function onPaired(token, senderId) {
                        root.token = token
                        root.senderId = senderId
                    }
                    function onErrorReceived(reason) { root.error = reason }
                }
            })",
                          QUrl());
        // errorString explains a QML load failure in the test output.
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("authenticating").toBool(), false);

        client.open();
        QTRY_VERIFY_WITH_TIMEOUT(view->property("authenticating").toBool(), kWait);
        // Paired with a token from s3: onPaired must receive both arguments, by position, as token
        // and senderId.
        peer.send(u"{\"type\":\"paired\",\"from\":\"s3\",\"payload\":"
                  u"{\"token\":\"tok-0011223344556677\"}}"_s);
        QTRY_VERIFY_WITH_TIMEOUT(view->property("isPaired").toBool(), kWait);
        QCOMPARE(view->property("token").toString(), u"tok-0011223344556677"_s);
        QCOMPARE(view->property("senderId").toString(), u"s3"_s);
        // room-full is a refusal, so even a paired client moves to Failed and the isPaired binding
        // goes back to false.
        peer.send(u"{\"type\":\"error\",\"reason\":\"room-full\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(view->property("error").toString(), u"room-full"_s, kWait);
        QCOMPARE(view->property("isPaired").toBool(), false);
        QCOMPARE(client.property("state").value<SignalingClient::State>(),
                 SignalingClientState::Failed);
    }

    // Each open() here fails at once against the refusing port. The pending delays climb 500,
    // 1000, 2000, 4000, then stay at the 8000 ms cap, with no waiting needed.
    void unreachableReceiverBacksOff()
    {
        RefusingPort refusing;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, refusing.url(), std::nullopt);
        log.attach(client);
        // Each open() is what the retry timer would run; calling it at once replaces the
        // pending retry, so the sequence is walked without waiting through it.
        QList<qint64> delays;
        QList<int> failuresSeen;
        for (int attempt = 0; attempt < 6; ++attempt) {
            auto task = client.open();
            QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
            QCOMPARE(client.state(), SignalingClientState::Disconnected);
            QVERIFY(client.pendingRetryDelay());
            delays << client.pendingRetryDelay()->count();
            failuresSeen << log.count(u"error:connection-failed"_s);
        }
        QCOMPARE(delays, (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000}));
        // Silent twice, then "connection-failed" on the third and every later failure. It is the
        // client's own error, not a message from the receiver.
        QCOMPARE(failuresSeen, (QList<int>{0, 0, 1, 2, 3, 4}));
        // The first seven events: two silent failures, then a third attempt whose failure is
        // reported before its Disconnected.
        QCOMPARE(log.events.mid(0, 7),
                 (QStringList{u"state:connecting"_s, u"state:disconnected"_s, u"state:connecting"_s,
                              u"state:disconnected"_s, u"state:connecting"_s,
                              u"error:connection-failed"_s, u"state:disconnected"_s}));
        // connection-failed comes from the client itself, so no message frame is logged for it.
        QVERIFY(log.messages.empty());
    }

    // With 20 ms base and 80 ms cap, the client retries on its own. Its third Connecting fails
    // with the first connection-failed, and the slot's close() stops any further retry.
    void retryTimerRunsOnItsOwn()
    {
        // The sender screen's way: give up on the first "connection-failed" by closing.
        const SignalingClient::Timing fast{.openTimeout = 10s, .retryBase = 20ms, .retryCap = 80ms};
        RefusingPort refusing;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, refusing.url(), std::nullopt);
        client.setTiming(fast);
        log.attach(client);
        QObject::connect(&client, &SignalingClient::errorReceived, &client,
                         [&] { client.close(); });
        client.open();
        QTRY_COMPARE_WITH_TIMEOUT(log.count(u"error:connection-failed"_s), 1, kWait);
        QCOMPARE(log.count(u"state:connecting"_s), 3);
        // Closed inside the slot: the disconnect that follows schedules nothing.
        QCOMPARE(log.events.back(), u"state:disconnected"_s);
        QVERIFY(!client.pendingRetryDelay());

        // A twin left running walks through retries longer than any the closed client could
        // have scheduled (at most the 80 ms cap): once it has, the closed one has not moved.
        SignalingClient twin(u"Ofis PC"_s, u"123456"_s, refusing.url(), std::nullopt);
        twin.setTiming(fast);
        QSignalSpy twinFailures(&twin, &SignalingClient::errorReceived);
        twin.open();
        QTRY_COMPARE_WITH_TIMEOUT(twinFailures.size(), 2, kWait); // after 20 + 40 + 80 ms
        twin.close();
        QCOMPARE(log.count(u"state:connecting"_s), 3);
    }

    // A plain TCP listener completes the TCP connection but never the WebSocket upgrade. The 200
    // ms openTimeout therefore ends the opening, and the default 500 ms retry follows.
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
        auto task = client.open();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        QCOMPARE(log.events, (QStringList{u"state:connecting"_s, u"state:disconnected"_s}));
        QCOMPARE(client.pendingRetryDelay(), std::optional(500ms));
        // The connection is still waiting, never accepted by the silent listener, so the ending
        // came from the timeout, not from a refusal.
        QVERIFY(silent.hasPendingConnections());
    }

    // Slots throw a std::runtime_error and a plain int. Three failed opens must produce the same
    // events and retry schedule as without them.
    void throwingSlotDoesNotDerailTheClient()
    {
        RefusingPort refusing;
        EventLog log;
        SignalingClient client(u"Ofis PC"_s, u"123456"_s, refusing.url(), std::nullopt);
        log.attach(client);
        QObject::connect(&client, &SignalingClient::stateChanged, &client,
                         [] { throw std::runtime_error("slot failure"); });
        QObject::connect(&client, &SignalingClient::errorReceived, &client,
                         [] { throw 42; }); // not even an exception class
        // Two failures walk the client up to its first "connection-failed".
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto task = client.open();
            QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
        }
        // Every step after each throwing emission still ran: the opening started, failed, was
        // reported and a retry is scheduled.
        QCOMPARE(log.events.mid(4),
                 (QStringList{u"state:connecting"_s, u"error:connection-failed"_s,
                              u"state:disconnected"_s}));
        QCOMPARE(client.state(), SignalingClientState::Disconnected);
        // 2000 ms is the delay after the third failure (attempt 2). close() then cancels that
        // retry before the client is destroyed.
        QCOMPARE(client.pendingRetryDelay(), std::optional(2000ms));
        client.close();
    }

    // The silent listener keeps open() pending. Destroying the client mid-opening must still let
    // the task complete.
    void destroyedWhileOpeningStillCompletesOpen()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto client = std::make_unique<SignalingClient>(
            u"Ofis PC"_s, u"123456"_s, QUrl(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())),
            std::nullopt);
        auto task = client->open();
        QVERIFY(!task.isReady());
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kWait);
    }
};

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT
// classes are defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSignalingClientProtocol)
#include "tst_signaling_client_protocol.moc"
