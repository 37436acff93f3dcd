// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The real server on loopback, spoken to by real WebSocket and TCP clients.

#include "core/server/browser_page.h"
#include "core/server/signaling_server.h"
#include "support/signal_peer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>

using glimmora::Json;

using namespace std::chrono_literals;

namespace {

// Sends raw bytes, then reads until the server closes (or the time-out).
QByteArray exchange(quint16 port, const QByteArray &request, int ms = 5000)
{
    // Connects only to loopback. On a failed connect it returns a marker, which fails any status
    // check the caller makes.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(ms))
        return "<no connection>";
    socket.write(request);
    QByteArray response;
    // A time-out is not an error here: the caller checks what arrived.
    (void)QTest::qWaitFor(
        [&] {
            response += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    // Bytes that arrived after the last poll are still appended.
    return response + socket.readAll();
}

QByteArray bodyOf(const QByteArray &response)
{
    // Returns an empty body when the head has no blank line.
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

QByteArray headerOf(const QByteArray &response, const QByteArray &name)
{
    // Header names match case-insensitively. Splitting on '\n' leaves a trailing '\r', which
    // trimmed() removes together with the space after the colon.
    for (const QByteArray &line : response.left(response.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(QByteArray(name.toLower() + ':')))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

} // namespace

class TestSignalingServer : public QObject
{
    Q_OBJECT

private:
    // Each test gets a new server from init(), and cleanup() destroys it. Tests that need other
    // settings replace it through startServer.
    std::unique_ptr<SignalingServer> server;
    quint16 port = 0;

    // Port, address and TLS are always overwritten, so callers only choose timeouts and the like.
    // Port 0 lets the system pick a free port, which is read back after start.
    void startServer(SignalingServer::Settings settings = {})
    {
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tls = false; // TLS has its own test (tst_tls_server)
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        port = server->port();
    }

    std::unique_ptr<SignalPeer> peer(const QString &role, const QString &query = {})
    {
        // The peer starts connecting as soon as it is built. Callers wait through readPin,
        // readSalt, waitOpen or next.
        auto p = std::make_unique<SignalPeer>(SignalPeer::url(port, role, query));
        return p;
    }

    // A sender paired with `pin`; returns it with "paired" already read into `paired`.
    std::unique_ptr<SignalPeer> pairedSender(const QString &pin,
                                             std::optional<SignalMessage> *paired = nullptr)
    {
        // Every sender first gets a challenge with its salt. The proof is computed from pin and
        // that salt, and the reply is either "paired" or an error such as "room-full", which
        // callers inspect through paired.
        auto sender = peer(QStringLiteral("sender"));
        const QString salt = sender->readSalt();
        sender->sendProof(pin, salt);
        auto message = sender->next();
        if (paired)
            *paired = message;
        return sender;
    }

private Q_SLOTS:
    void init() { startServer(); }
    void cleanup() { server.reset(); }

    void httpRoutes_data();
    void httpRoutes();
    void badInputLeavesOtherConnectionsAlone();
    void halfSentRequestIsDroppedAfterTimeOut();

    void pairsByPinAndRelaysBothWays();
    void pairsByTokenUntilRoomCloses();
    void senderNameDefaultsAndDecodes();
    void proofFindsOnlyItsRoom();
    void refusesWithReason_data();
    void refusesWithReason();
    void closesWithoutMessage_data();
    void closesWithoutMessage();
    void fifthSenderGetsRoomFull();
    void joinedKeyFollowsTheToken();
    void receiverErrorReachesOnlyItsSender();
    void receiverDropsMisaddressedAndOversized();
    void oversizedFrameClosesConnection();

    void rateLimitsAfterTenFailures();
    void parallelGuessesStayWithinLimit();

    void senderLeavingTellsReceiver();
    void receiverLossEndsItsSenders();
    void stopEndsEverythingAndCanRestart();
    void startFailsWhenPortTaken();
};

void TestSignalingServer::httpRoutes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    const QByteArray text = "text/plain; charset=utf-8";
    // OPTIONS is answered with 200 on any path, with no Content-Type and no body.
    QTest::newRow("options on unrouted path")
        << QByteArray("OPTIONS /nothing HTTP/1.1\r\n\r\n") << 200 << QByteArray() << QByteArray();
    QTest::newRow("healthz") << QByteArray("GET /healthz HTTP/1.1\r\n\r\n") << 200 << text
                             << QByteArray("ok");
    // /healthz answers any method, and the query is ignored. A trailing slash makes it a
    // different, unrouted path and gives 404.
    QTest::newRow("healthz any method")
        << QByteArray("DELETE /healthz?x=1 HTTP/1.1\r\n\r\n") << 200 << text << QByteArray("ok");
    QTest::newRow("healthz trailing slash") << QByteArray("GET /healthz/ HTTP/1.1\r\n\r\n") << 404
                                            << QByteArray() << QByteArray("Not found");
    QTest::newRow("info")
        << QByteArray("GET /api/info HTTP/1.1\r\n\r\n") << 200
        << QByteArray("application/json; charset=utf-8")
        << QByteArray(R"({"name":"Glimmora-TV","version":"0.1.0","caps":["mirror","multi"]})");
    QTest::newRow("ws without role") << QByteArray("GET /ws HTTP/1.1\r\n\r\n") << 400 << text
                                     << QByteArray("role must be receiver or sender");
    QTest::newRow("ws with role viewer")
        << QByteArray("GET /ws?role=viewer HTTP/1.1\r\n\r\n") << 400 << text
        << QByteArray("role must be receiver or sender");
    // A sender role without the upgrade headers gets a bare 400 with no body. An unknown or
    // missing role gets a text reason.
    QTest::newRow("ws sender without upgrade") << QByteArray("GET /ws?role=sender HTTP/1.1\r\n\r\n")
                                               << 400 << QByteArray() << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage\r\n\r\n") << 400 << text
                             << QByteArray("Bad request");
    // The head never ends, and it exceeds the size cap, so the server answers 431 rather than
    // waiting for the blank line.
    QTest::newRow("100 kB header line")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(100000, 'a')) << 431 << text
        << QByteArray("Request head too large");
}

void TestSignalingServer::httpRoutes()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    const QByteArray response = exchange(port, request);
    QVERIFY2(response.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')),
             response.left(200));
    // Every response, errors included, carries the same three CORS headers.
    QCOMPARE(headerOf(response, "Access-Control-Allow-Origin"), QByteArray("*"));
    QCOMPARE(headerOf(response, "Access-Control-Allow-Methods"), QByteArray("GET, POST, OPTIONS"));
    QCOMPARE(headerOf(response, "Access-Control-Allow-Headers"), QByteArray("*"));
    QCOMPARE(headerOf(response, "Content-Type"), contentType);
    QCOMPARE(bodyOf(response), body);
}

void TestSignalingServer::badInputLeavesOtherConnectionsAlone()
{
    // This receiver is opened first and checked last, to show that the bad input in between did
    // not disturb it.
    auto receiver = peer(QStringLiteral("receiver"));
    QVERIFY(!receiver->readPin().isEmpty());

    // A TLS hello on the plain port (without TLS set up), garbage, and pages in between.
    const QByteArray tlsHello =
        QByteArray::fromHex("16030100a5010000a10303") + QByteArray(160, '\0');
    // The shorter 2 s wait is still enough for the server to answer 400 and close.
    QVERIFY(exchange(port, tlsHello, 2000).startsWith("HTTP/1.1 400"));
    const QByteArray page = exchange(port, "GET /view?x=1&y HTTP/1.1\r\nHost: a\r\n\r\n");
    QVERIFY(page.startsWith("HTTP/1.1 200"));
    QCOMPARE(headerOf(page, "Content-Type"), QByteArray("text/html; charset=utf-8"));
    const SignalingServer::Settings defaults;
    // The page is rendered with the default STUN and download URLs, because startServer changes
    // neither. "/view" with a query and "/" give the same page.
    const QByteArray expected = BrowserPage::render(defaults.stunUrl, defaults.downloadBaseUrl);
    QCOMPARE(bodyOf(page), expected);
    QCOMPARE(bodyOf(exchange(port, "GET / HTTP/1.1\r\n\r\n")), expected);

    // Unparseable and wrongly typed JSON from a sender: ignored, then the proof still counts.
    auto sender = peer(QStringLiteral("sender"));
    const QString salt = sender->readSalt();
    sender->sendText(QStringLiteral("{not json"));
    sender->sendText(QStringLiteral(R"({"type":7})"));
    // A binary frame from an unauthenticated sender ends the connection. The inbox is empty
    // because readSalt already took the challenge and nothing else came.
    sender->socket.sendBinaryMessage(QByteArray("\x00\x01", 2));
    QVERIFY(sender->waitClosed());
    QCOMPARE(sender->inbox.size(), size_t(0));

    // The receiver still answers a "regen" with a new "pin", so its room survived all of the
    // above.
    receiver->send(SignalMessage(MessageType::Regen));
    QCOMPARE(receiver->nextType(), QStringLiteral("pin"));
}

void TestSignalingServer::halfSentRequestIsDroppedAfterTimeOut()
{
    server.reset();
    // With a 300 ms head deadline the unfinished request below is dropped, while a complete one on
    // another connection is served at once.
    startServer({.requestHeadTimeout = 300ms});
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(slow.waitForConnected(2000));
    slow.write("GET /healthz HTTP/1.1\r\nHost: a\r\n"); // never finished
    // Meanwhile other clients are served at once.
    QCOMPARE(bodyOf(exchange(port, "GET /healthz HTTP/1.1\r\n\r\n")), QByteArray("ok"));
    QVERIFY(
        QTest::qWaitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 5000));
    // The connection count goes back to zero, so the server releases the dropped connection as
    // well.
    QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }, 5000));
}

void TestSignalingServer::pairsByPinAndRelaysBothWays()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const auto pinMessage = receiver->next();
    QVERIFY(pinMessage && pinMessage->messageType() == MessageType::Pin);
    QVERIFY(pinMessage->roomId()->startsWith(QLatin1String("room-")));

    std::optional<SignalMessage> paired;
    // The first sender in the room is always s1, and its "paired" carries a "tok-" token for later
    // logins.
    auto sender = pairedSender(*pinMessage->pin(), &paired);
    QVERIFY(paired);
    QCOMPARE(paired->messageType(), MessageType::Paired);
    QCOMPARE(paired->from(), QStringLiteral("s1"));
    QVERIFY(paired->payloadText("token")->startsWith(QLatin1String("tok-")));
    const auto joined = receiver->next();
    // "joined" gives the default name "Device" and a 32-hex-digit key, in exactly this field
    // order.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^\{"type":"joined","from":"s1","name":"Device",)"
                                               R"("payload":\{"key":"[0-9a-f]{32}"\}\}$)"))
                 .match(joined->toString())
                 .hasMatch(),
             qPrintable(joined->toString()));

    // Only type, the server's own "from" and the payload travel; everything else is dropped.
    sender->sendText(QStringLiteral(
        R"({"type":"offer","from":"receiver","to":"s9","name":"x","pin":"1","roomId":"r","reason":"q","payload":{"sdp":"v=0","type":"offer"}})"));
    // The relayed offer keeps only type and payload. "from" is the sender id set by the server,
    // whatever the sender claimed.
    QCOMPARE(
        receiver->next()->toString(),
        QStringLiteral(R"({"type":"offer","from":"s1","payload":{"sdp":"v=0","type":"offer"}})"));
    sender->sendText(QStringLiteral(
        R"({"type":"ice","payload":{"candidate":"c","sdpMid":"0","sdpMLineIndex":0}})"));
    QCOMPARE(
        receiver->next()->toString(),
        QStringLiteral(
            R"({"type":"ice","from":"s1","payload":{"candidate":"c","sdpMid":"0","sdpMLineIndex":0}})"));

    receiver->sendText(QStringLiteral(
        R"({"type":"answer","to":"s1","name":"n","payload":{"sdp":"v=0","type":"answer"}})"));
    // The receiver picks its sender by "to", which is then removed. The sender always sees
    // "from":"receiver".
    QCOMPARE(sender->next()->toString(),
             QStringLiteral(
                 R"({"type":"answer","from":"receiver","payload":{"sdp":"v=0","type":"answer"}})"));
    receiver->sendText(QStringLiteral(
        R"({"type":"ice","to":"s1","payload":{"candidate":null,"sdpMid":null,"sdpMLineIndex":null}})"));
    QCOMPARE(
        sender->next()->toString(),
        QStringLiteral(
            R"({"type":"ice","from":"receiver","payload":{"candidate":null,"sdpMid":null,"sdpMLineIndex":null}})"));

    // Types that are not relayed are ignored in both directions, without closing anything; so
    // are types the server does not know.
    sender->send(SignalMessage(MessageType::Regen));
    sender->send(SignalMessage(MessageType::Joined));
    sender->sendText(QStringLiteral(R"({"type":"hello","payload":1})"));
    receiver->send(SignalMessage(MessageType::Paired, {.to = QStringLiteral("s1")}));
    receiver->sendText(QStringLiteral(R"({"type":"hello","to":"s1","payload":2})"));
    sender->send(SignalMessage(MessageType::Offer));
    // The offer with no payload is relayed without a payload key. Because it arrives next, none of
    // the ignored messages before it reached the receiver.
    QCOMPARE(receiver->next()->toString(), QStringLiteral(R"({"type":"offer","from":"s1"})"));
    // Nothing came back to the sender, and it is still open: ignored types bring no error.
    QCOMPARE(sender->inbox.size(), size_t(0));
    QVERIFY(!sender->closed);
}

void TestSignalingServer::pairsByTokenUntilRoomCloses()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    std::optional<SignalMessage> paired;
    auto first = pairedSender(pin, &paired);
    const QString token = *paired->payloadText("token");
    receiver->send(SignalMessage(MessageType::Regen));
    // The "joined" for the first sender is still waiting in the receiver's inbox and comes before
    // the new "pin".
    QCOMPARE(receiver->nextType(), QStringLiteral("joined"));
    const auto regenerated = receiver->next();
    QCOMPARE(regenerated->messageType(), MessageType::Pin);

    // The token survives the new PIN; "paired" after a token carries no payload.
    auto second = peer(QStringLiteral("sender"));
    QVERIFY(!second->readSalt().isEmpty());
    second->send(
        SignalMessage(MessageType::Trust, {.payload = Json{{"token", token.toStdString()}}}));
    // A token login still gets a new id, s2, from the same room counter.
    QCOMPARE(second->next()->toString(), QStringLiteral(R"({"type":"paired","from":"s2"})"));
    QCOMPARE(receiver->next()->from(), QStringLiteral("s2"));

    // A new receiver connection is a new room: the old token no longer works.
    receiver->socket.close();
    QVERIFY(receiver->waitClosed());
    auto again = peer(QStringLiteral("receiver"));
    QVERIFY(!again->readPin().isEmpty());
    auto third = peer(QStringLiteral("sender"));
    QVERIFY(!third->readSalt().isEmpty());
    third->send(
        SignalMessage(MessageType::Trust, {.payload = Json{{"token", token.toStdString()}}}));
    // The refused sender gets "bad-token" and is closed.
    QCOMPARE(third->next()->reason(), QStringLiteral("bad-token"));
    QVERIFY(third->waitClosed());
}

void TestSignalingServer::senderNameDefaultsAndDecodes()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    std::vector<std::unique_ptr<SignalPeer>> senders;
    // The name is URL-decoded, with '+' and %20 as spaces and percent-encoded UTF-8. An empty name
    // stays empty, and only a missing name becomes "Device".
    for (const auto &[query, name] :
         {std::pair{QStringLiteral("&name=Ofis+PC%20%C3%87"), QString::fromUtf8("Ofis PC Ç")},
          std::pair{QStringLiteral("&name="), QString()},
          std::pair{QString(), QStringLiteral("Device")}}) {
        auto &sender = senders.emplace_back(peer(QStringLiteral("sender"), query));
        sender->sendProof(pin, sender->readSalt());
        QCOMPARE(sender->nextType(), QStringLiteral("paired"));
        const auto joined = receiver->next();
        // On failure, the log of everything the receiver got is printed.
        QVERIFY2(joined && joined->name(), qPrintable(receiver->received.join(QLatin1Char('\n'))));
        QCOMPARE(*joined->name(), name);
    }
}

void TestSignalingServer::proofFindsOnlyItsRoom()
{
    auto first = peer(QStringLiteral("receiver"));
    auto second = peer(QStringLiteral("receiver"));
    const QString pin1 = first->readPin(), pin2 = second->readPin();
    QVERIFY(pin1 != pin2);
    auto sender = pairedSender(pin2);
    QCOMPARE(second->nextType(), QStringLiteral("joined"));
    // The first room hears nothing within 300 ms, so the sender joined only the room whose PIN it
    // proved.
    QCOMPARE(first->next(300), std::nullopt);
    // The second room's receiver can reach its sender; the first cannot.
    first->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s1")}));
    second->send(SignalMessage(MessageType::Answer,
                               {.to = QStringLiteral("s1"), .payload = Json{{"n", 2}}}));
    QCOMPARE(sender->next()->toString(),
             QStringLiteral(R"({"type":"answer","from":"receiver","payload":{"n":2}})"));
    QCOMPARE(sender->next(300), std::nullopt);
}

void TestSignalingServer::refusesWithReason_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    // A proof that is missing, of the wrong type or wrong, gives the same "bad-pin". Token logins
    // fail with "bad-token".
    QTest::newRow("wrong proof") << R"({"type":"auth","payload":{"proof":"00"}})"
                                 << "bad-pin";
    QTest::newRow("no proof") << R"({"type":"auth","payload":{}})"
                              << "bad-pin";
    QTest::newRow("no payload") << R"({"type":"auth"})"
                                << "bad-pin";
    QTest::newRow("numeric proof") << R"({"type":"auth","payload":{"proof":5}})"
                                   << "bad-pin";
    QTest::newRow("array payload") << R"({"type":"auth","payload":["proof"]})"
                                   << "bad-pin";
    QTest::newRow("unknown token")
        << R"({"type":"trust","payload":{"token":"tok-0000000000000000"}})"
        << "bad-token";
    QTest::newRow("no token") << R"({"type":"trust"})"
                              << "bad-token";
    QTest::newRow("object token") << R"({"type":"trust","payload":{"token":{"a":1}}})"
                                  << "bad-token";
}

void TestSignalingServer::refusesWithReason()
{
    QFETCH(QString, message);
    QFETCH(QString, reason);
    auto receiver = peer(QStringLiteral("receiver"));
    QVERIFY(!receiver->readPin().isEmpty());
    auto sender = peer(QStringLiteral("sender"));
    QVERIFY(!sender->readSalt().isEmpty());
    sender->sendText(message);
    // The error is exactly type and reason. The sender is then closed, and the receiver is not
    // told.
    const auto error = sender->next();
    QVERIFY(error);
    QCOMPARE(error->toString(), QStringLiteral(R"({"type":"error","reason":"%1"})").arg(reason));
    QVERIFY(sender->waitClosed());
    QCOMPARE(receiver->next(200), std::nullopt);
}

void TestSignalingServer::closesWithoutMessage_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("silent until the deadline") << QStringList();
    QTest::newRow("only unparseable text") << QStringList({"nope", "[1]", R"({"type":[]})"});
    QTest::newRow("offer before authenticating")
        << QStringList({R"({"type":"offer","payload":{}})"});
    QTest::newRow("unknown type") << QStringList({R"({"type":"hello"})"});
}

void TestSignalingServer::closesWithoutMessage()
{
    QFETCH(QStringList, messages);
    server.reset();
    // A 400 ms deadline for authenticating: a sender that sends no valid "auth" or "trust" by then
    // is closed with no message.
    startServer({.authDeadline = 400ms});
    auto sender = peer(QStringLiteral("sender"));
    QVERIFY(!sender->readSalt().isEmpty());
    for (const QString &text : messages)
        sender->sendText(text);
    QVERIFY(sender->waitClosed());
    // received counts every text frame, the challenge included, so 1 means the server sent nothing
    // after it.
    QCOMPARE(sender->received.size(), 1); // the challenge only
}

void TestSignalingServer::fifthSenderGetsRoomFull()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    std::vector<std::unique_ptr<SignalPeer>> senders;
    for (int i = 1; i <= 4; ++i) {
        // The receiver gets one "joined" per sender, numbered s1 to s4 in order of pairing.
        senders.push_back(pairedSender(pin));
        QCOMPARE(receiver->next()->from(), QStringLiteral("s%1").arg(i));
    }
    std::optional<SignalMessage> refused;
    auto fifth = pairedSender(pin, &refused);
    // The fifth sender proved the right PIN but is refused with "room-full" and closed, and the
    // receiver hears nothing of it.
    QCOMPARE(refused->reason(), QStringLiteral("room-full"));
    QVERIFY(fifth->waitClosed());
    QCOMPARE(receiver->next(300), std::nullopt);

    // A place freed is taken by the next sender, under a new id.
    senders[1]->socket.close();
    QCOMPARE(receiver->next()->toString(), QStringLiteral(R"({"type":"left","from":"s2"})"));
    std::optional<SignalMessage> paired;
    auto sixth = pairedSender(pin, &paired);
    QCOMPARE(paired->from(), QStringLiteral("s5"));
}

// "joined" names what admitted a sender by a key of its token: a sender that logs in again with
// its token has the key it paired with, whatever name it gives; another sender, under the same
// name, has another key.
void TestSignalingServer::joinedKeyFollowsTheToken()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    // Yields an empty string when the next message is not "joined" or has no key, so a missing key
    // fails the size checks below.
    auto joinedKey = [&]() -> QString {
        const auto joined = receiver->next();
        return joined && joined->messageType() == MessageType::Joined
                   ? joined->payloadText("key").value_or(QString())
                   : QString();
    };

    std::optional<SignalMessage> paired;
    auto first = pairedSender(pin, &paired);
    const QString token = *paired->payloadText("token");
    const QString firstKey = joinedKey();
    auto second = pairedSender(pin); // same name, "Device"
    const QString secondKey = joinedKey();
    QCOMPARE(firstKey.size(), 32);
    QCOMPARE(secondKey.size(), 32);
    QVERIFY(firstKey != secondKey);
    // The key is not a part of the token, and the token's hex part after "tok-" is not a part of
    // the key.
    QVERIFY(!token.contains(firstKey) && !firstKey.contains(token.mid(4)));

    // Destroying the peer closes its socket, and the receiver gets "left".
    first.reset();
    QCOMPARE(receiver->nextType(), QStringLiteral("left"));
    auto back = peer(QStringLiteral("sender"), QStringLiteral("&name=Other"));
    QVERIFY(!back->readSalt().isEmpty());
    back->send(
        SignalMessage(MessageType::Trust, {.payload = Json{{"token", token.toStdString()}}}));
    QCOMPARE(back->nextType(), QStringLiteral("paired"));
    // The token brings back the first key even under the name "Other".
    QCOMPARE(joinedKey(), firstKey);
}

// The receiver can tell one sender why it gets no answer ("error" with a "to"); only that sender
// hears it, from the receiver, and stays connected.
void TestSignalingServer::receiverErrorReachesOnlyItsSender()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    auto first = pairedSender(pin);
    auto second = pairedSender(pin);
    QCOMPARE(receiver->nextType(), QStringLiteral("joined"));
    QCOMPARE(receiver->nextType(), QStringLiteral("joined"));

    receiver->sendText(QStringLiteral(
        R"({"type":"error","to":"s1","reason":"offer-refused","name":"x","payload":{"a":1}})"));
    // The relayed error keeps only the reason. "to", "name" and "payload" are removed and "from"
    // is "receiver".
    QCOMPARE(first->next()->toString(),
             QStringLiteral(R"({"type":"error","from":"receiver","reason":"offer-refused"})"));
    // Not for anyone else, and nothing without an addressee or a reason.
    receiver->sendText(QStringLiteral(R"({"type":"error","reason":"offer-refused"})"));
    // Each of these is dropped: no addressee, an unknown addressee, no reason, or an empty reason.
    receiver->sendText(QStringLiteral(R"({"type":"error","to":"s9","reason":"offer-refused"})"));
    receiver->sendText(QStringLiteral(R"({"type":"error","to":"s2"})"));
    receiver->sendText(QStringLiteral(R"({"type":"error","to":"s2","reason":""})"));
    // Waiting 300 ms for the second sender gives the dropped errors time to arrive. The first
    // sender is then only checked for anything already waiting.
    QCOMPARE(second->next(300), std::nullopt);
    QCOMPARE(first->next(0), std::nullopt);

    // The server closed no one: the first sender still reaches the receiver and back.
    QVERIFY(!first->closed && !second->closed && !receiver->closed);
    first->send(SignalMessage(MessageType::Offer));
    QCOMPARE(receiver->next()->toString(), QStringLiteral(R"({"type":"offer","from":"s1"})"));
    receiver->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s1")}));
    QCOMPARE(first->nextType(), QStringLiteral("answer"));
}

void TestSignalingServer::receiverDropsMisaddressedAndOversized()
{
    auto receiver = peer(QStringLiteral("receiver"));
    auto other = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    const QString otherPin = other->readPin();
    auto sender = pairedSender(pin);
    // Ids are per room, so both rooms have an s1. A receiver's "to" reaches only the s1 of its own
    // room.
    auto stranger = pairedSender(otherPin); // also "s1", in the other room
    QCOMPARE(other->nextType(), QStringLiteral("joined"));

    other->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s1")})); // its own s1
    QCOMPARE(stranger->next()->toString(),
             QStringLiteral(R"({"type":"answer","from":"receiver"})"));
    receiver->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s2")})); // nobody
    receiver->send(SignalMessage(MessageType::Answer));                               // no "to"
    // A payload of 65536 characters is over the relay limit. From a receiver it is dropped without
    // closing the connection, unlike the same thing from a sender below.
    receiver->sendText(QStringLiteral(R"({"type":"answer","to":"s1","payload":")") +
                       QString(65536, QLatin1Char('x')) + QStringLiteral("\"}"));
    // A binary frame from the receiver is not relayed either.
    receiver->socket.sendBinaryMessage("{\"type\":\"answer\",\"to\":\"s1\"}");
    QCOMPARE(sender->next(300), std::nullopt);
    QVERIFY(!receiver->closed);
    // The receiver can still reach its sender normally after all the dropped frames.
    receiver->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s1")}));
    QCOMPARE(sender->next()->toString(), QStringLiteral(R"({"type":"answer","from":"receiver"})"));
}

void TestSignalingServer::oversizedFrameClosesConnection()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    auto sender = pairedSender(pin);
    QCOMPARE(receiver->nextType(), QStringLiteral("joined"));

    // Just over the relay limit: the sender is closed, the receiver sees it leave.
    sender->sendText(QStringLiteral(R"({"type":"offer","payload":")") +
                     QString(65536, QLatin1Char('x')) + QStringLiteral("\"}"));
    QVERIFY(sender->waitClosed());
    QCOMPARE(receiver->nextType(), QStringLiteral("left"));

    // Far over the frame cap: the connection is refused without the server buffering it.
    auto big = peer(QStringLiteral("receiver"));
    QVERIFY(big->waitOpen());
    // A 2 MiB text frame closes the connection. Waiting up to 10 s allows for the time the frame
    // takes to send.
    big->sendText(QString(2 * 1024 * 1024, QLatin1Char('x')));
    QVERIFY(big->waitClosed(10000));
    // The first receiver still answers "regen", so the large frame affected only its own
    // connection.
    receiver->send(SignalMessage(MessageType::Regen));
    QCOMPARE(receiver->nextType(), QStringLiteral("pin"));
}

void TestSignalingServer::rateLimitsAfterTenFailures()
{
    // Ten wrong proofs from loopback, each on its own connection and each answered with "bad-pin",
    // fill the limit.
    for (int i = 0; i < 10; ++i) {
        auto sender = peer(QStringLiteral("sender"));
        sender->sendProof(QStringLiteral("000000"), sender->readSalt());
        QCOMPARE(sender->next()->reason(), QStringLiteral("bad-pin"));
    }
    auto refused = peer(QStringLiteral("sender"));
    // The eleventh sender is refused on connect. "rate-limited" is its only message, with no
    // challenge before it.
    QCOMPARE(refused->next()->toString(),
             QStringLiteral(R"({"type":"error","reason":"rate-limited"})"));
    QVERIFY(refused->waitClosed());
    QCOMPARE(refused->received.size(), 1);

    // Receivers are not subject to the limit.
    auto receiver = peer(QStringLiteral("receiver"));
    QVERIFY(!receiver->readPin().isEmpty());
}

void TestSignalingServer::parallelGuessesStayWithinLimit()
{
    auto receiver = peer(QStringLiteral("receiver"));
    QVERIFY(!receiver->readPin().isEmpty());
    std::vector<std::unique_ptr<SignalPeer>> senders;
    QStringList salts;
    // All 30 senders are opened and challenged before any of them guesses, so the limit has to act
    // on proofs that are already in flight.
    for (int i = 0; i < 30; ++i)
        senders.push_back(peer(QStringLiteral("sender")));
    for (auto &sender : senders) {
        salts << sender->readSalt();
        QVERIFY(!salts.last().isEmpty());
    }
    // Every connection was admitted; now each guesses, several times over on the same socket.
    for (int i = 0; i < 30; ++i)
        for (int guess = 0; guess < 3; ++guess)
            senders[i]->sendProof(QStringLiteral("%1").arg(guess, 6, 10, QLatin1Char('0')),
                                  salts[i]);
    int badPin = 0, rateLimited = 0;
    for (auto &sender : senders) {
        QVERIFY(sender->waitClosed());
        // Each connection gets exactly one answer and is closed, so its second and third proofs go
        // unanswered.
        QCOMPARE(sender->inbox.size(), size_t(1)); // one answer per connection, whatever it sent
        const QString reason = sender->inbox.front().reason().value_or(QString());
        badPin += reason == QLatin1String("bad-pin");
        rateLimited += reason == QLatin1String("rate-limited");
    }
    // Exactly ten guesses are counted, however the 90 proofs interleave. All other connections get
    // "rate-limited".
    QCOMPARE(badPin, 10);
    QCOMPARE(rateLimited, 20);
}

void TestSignalingServer::senderLeavingTellsReceiver()
{
    auto receiver = peer(QStringLiteral("receiver"));
    auto sender = pairedSender(receiver->readPin());
    QCOMPARE(receiver->nextType(), QStringLiteral("joined"));
    // abort() drops the TCP connection without a close frame, and the receiver still gets "left".
    sender->socket.abort(); // not even a close frame
    QCOMPARE(receiver->next()->toString(), QStringLiteral(R"({"type":"left","from":"s1"})"));
    // Its id is gone: messages addressed to it go nowhere and nothing breaks.
    receiver->send(SignalMessage(MessageType::Answer, {.to = QStringLiteral("s1")}));
    // The answer to the gone s1 is dropped without error, and "regen" still gets a "pin".
    receiver->send(SignalMessage(MessageType::Regen));
    QCOMPARE(receiver->nextType(), QStringLiteral("pin"));
}

void TestSignalingServer::receiverLossEndsItsSenders()
{
    auto receiver = peer(QStringLiteral("receiver"));
    const QString pin = receiver->readPin();
    std::optional<SignalMessage> paired;
    auto a = pairedSender(pin, &paired);
    auto b = pairedSender(pin);
    const QString token = *paired->payloadText("token");
    // waiting has been challenged but has not proved anything when the room goes away.
    auto waiting = peer(QStringLiteral("sender"));
    const QString salt = waiting->readSalt();

    receiver->socket.close();
    // Each paired sender is told "receiver-gone" and then closed.
    for (auto *sender : {a.get(), b.get()}) {
        QCOMPARE(sender->next()->toString(),
                 QStringLiteral(R"({"type":"error","reason":"receiver-gone"})"));
        QVERIFY(sender->waitClosed());
    }
    // The room is gone with its PIN and tokens.
    waiting->sendProof(pin, salt);
    QCOMPARE(waiting->next()->reason(), QStringLiteral("bad-pin"));
    auto late = peer(QStringLiteral("sender"));
    QVERIFY(!late->readSalt().isEmpty());
    late->send(
        SignalMessage(MessageType::Trust, {.payload = Json{{"token", token.toStdString()}}}));
    QCOMPARE(late->next()->reason(), QStringLiteral("bad-token"));
    QCOMPARE(server->roomCount(), 0);
}

void TestSignalingServer::stopEndsEverythingAndCanRestart()
{
    auto receiver = peer(QStringLiteral("receiver"));
    auto sender = pairedSender(receiver->readPin());
    auto waiting = peer(QStringLiteral("sender"));
    QVERIFY(!waiting->readSalt().isEmpty());
    // Three connections: a receiver, a paired sender and a sender still waiting to authenticate.
    QCOMPARE(server->openConnectionCount(), 3);

    server->stop();
    QVERIFY(!server->isRunning());
    // After stop, port() returns defaultPort rather than the port it used.
    QCOMPARE(server->port(), SignalingServer::defaultPort);
    // Paired senders are told "receiver-gone" before everything is closed.
    QCOMPARE(sender->next()->toString(),
             QStringLiteral(R"({"type":"error","reason":"receiver-gone"})"));
    for (auto *p : {receiver.get(), sender.get(), waiting.get()})
        QVERIFY(p->waitClosed());
    QCOMPARE(server->roomCount(), 0);
    // The connection count drains after the sockets close, so it is polled.
    QVERIFY(QTest::qWaitFor([&] { return server->openConnectionCount() == 0; }, 5000));
    server->stop(); // twice is harmless

    // The same object can start again. It may get a new system-chosen port, so port is read again.
    QVERIFY(server->start());
    port = server->port();
    auto again = peer(QStringLiteral("receiver"));
    QVERIFY(!again->readPin().isEmpty());
}

void TestSignalingServer::startFailsWhenPortTaken()
{
    // Binds the same loopback port the running server holds. start fails with an error string, and
    // port() stays at defaultPort.
    SignalingServer second({.port = port, .address = QHostAddress(QHostAddress::LocalHost)});
    QVERIFY(!second.start());
    QVERIFY(!second.errorString().isEmpty());
    QVERIFY(!second.isRunning());
    QCOMPARE(second.port(), SignalingServer::defaultPort);
}

QTEST_GUILESS_MAIN(TestSignalingServer)
#include "tst_signaling_server.moc"
