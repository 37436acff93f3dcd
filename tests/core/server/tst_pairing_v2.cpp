// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pairing version 2 between the signaling server and the application's client: PIN pairing by
// SPAKE2 over TLS, proved tokens, the failure limit, replayed token logins and a receiver whose
// certificate changed. Raw peers speak the messages by hand where a test needs to misbehave.
#include "core/client/signaling_client.h"
#include "core/protocol/pairing_v2.h"
#include "core/protocol/spake2.h"
#include "core/server/signaling_server.h"
#include "core/server/tls_identity.h"
#include "support/signal_peer.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using glimmora::Json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A server on a free loopback port with its own certificate, and its receiver connected.
struct Receiver
{
    QTemporaryDir tlsDir;
    std::unique_ptr<SignalingServer> server;
    std::unique_ptr<SignalPeer> peer;
    QString pin;

    bool start()
    {
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.stunUrl.clear();
        settings.tlsDirectory = tlsDir.path();
        server = std::make_unique<SignalingServer>(settings);
        if (!server->start())
            return false;
        peer = std::make_unique<SignalPeer>(SignalPeer::url(port(), QStringLiteral("receiver")));
        pin = peer->readPin();
        return pin.size() == 6;
    }
    quint16 port() const { return server->port(); }
    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }
    QByteArray fingerprint() const
    {
        QFile file(tlsDir.filePath(QLatin1String(TlsIdentity::certificateFileName)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QSslCertificate(file.readAll()).digest(QCryptographicHash::Sha256);
    }
    // "joined" messages the receiver got so far.
    int joined() const
    {
        return int(std::count_if(peer->inbox.begin(), peer->inbox.end(), [](const auto &m) {
            return m.messageType() == MessageType::Joined;
        }));
    }
};

struct ClientRun
{
    QStringList errors;
    QString pairedToken;
    bool paired = false;
    std::vector<SignalMessage> messages;
};

// Runs a version-2 client until it paired or failed.
ClientRun runClient(SignalingClient &client)
{
    ClientRun run;
    QObject::connect(&client, &SignalingClient::paired, &client,
                     [&run](const QString &token, const QString &) {
                         run.paired = true;
                         run.pairedToken = token;
                     });
    QObject::connect(&client, &SignalingClient::errorReceived, &client,
                     [&run](const QString &reason) { run.errors << reason; });
    QObject::connect(&client, &SignalingClient::messageReceived, &client,
                     [&run](const SignalMessage &m) { run.messages.push_back(m); });
    client.open();
    (void)QTest::qWaitFor([&] { return run.paired || !run.errors.isEmpty(); }, 15000);
    return run;
}

// A sender speaking version 2 by hand, over plain WebSocket by default (no certificate: an empty
// fingerprint on both ends). Over TLS it takes whatever certificate it is shown, as a page in a
// browser that the user let accept it, and puts `fingerprint` in its idB.
struct RawSender
{
    static constexpr auto name = "Device";
    std::unique_ptr<SignalPeer> peer;
    QString nonce;
    QByteArray fingerprint;

    explicit RawSender(quint16 port) : RawSender(port, false, {}) {}
    RawSender(quint16 port, bool tls, const QString &extraQuery, const QByteArray &fingerprint = {})
        : peer(std::make_unique<SignalPeer>(
              QUrl(u"%1://127.0.0.1:%2/ws?role=sender&v=2%3"_s.arg(tls ? u"wss"_s : u"ws"_s)
                       .arg(port)
                       .arg(extraQuery)))),
          fingerprint(fingerprint)
    {
        // The handshake starts from the event loop, so this is in time for it.
        QObject::connect(&peer->socket, &QWebSocket::sslErrors, peer.get(),
                         [socket = &peer->socket] { socket->ignoreSslErrors(); });
        const auto challenge = peer->next();
        if (challenge && challenge->messageType() == MessageType::Challenge)
            nonce = challenge->payloadText("nonce").value_or(QString());
    }

    std::unique_ptr<Spake2> spake(const QString &pin) const
    {
        return std::make_unique<Spake2>(Spake2::Role::A, PairingV2::pinScalar(pin),
                                        PairingV2::senderIdentity(QString::fromLatin1(name)),
                                        PairingV2::receiverIdentity(fingerprint),
                                        PairingV2::associatedData(nonce));
    }
    void sendShare(const Spake2 &run)
    {
        peer->send(SignalMessage(MessageType::Pake,
                                 {.payload = Json{{"share", run.share().toHex().toStdString()}}}));
    }
    // The answer's first share and confirmation.
    std::pair<QByteArray, QByteArray> readShares()
    {
        const auto answer = peer->next();
        if (!answer || answer->messageType() != MessageType::Pake || !answer->payload())
            return {};
        const Json &shares = answer->payload()->at("shares");
        if (!shares.is_array() || shares.empty())
            return {};
        return {QByteArray::fromHex(QByteArray::fromStdString(shares[0]["share"])),
                QByteArray::fromHex(QByteArray::fromStdString(shares[0]["confirm"]))};
    }
    void sendConfirm(const QByteArray &mac)
    {
        peer->send(SignalMessage(MessageType::Confirm,
                                 {.payload = Json{{"confirm", mac.toHex().toStdString()}}}));
    }
    // A whole PIN pairing; the derived token, or empty.
    QString pair(const QString &pin)
    {
        auto run = spake(pin);
        sendShare(*run);
        const auto [share, confirm] = readShares();
        if (!run->finish(share) || !run->verifyPeerConfirmation(confirm))
            return {};
        sendConfirm(run->confirmation());
        return peer->nextType() == QLatin1String("paired")
                   ? PairingV2::tokenFromKey(run->sharedKey(), nonce)
                   : QString();
    }
    // Sends a wrong confirmation for a share answered under `pin`, and reads the refusal.
    std::optional<SignalMessage> guessWrong(const QString &pin)
    {
        auto run = spake(pin);
        sendShare(*run);
        const auto [share, confirm] = readShares();
        if (share.isEmpty())
            return std::nullopt;
        sendConfirm(QByteArray(32, '\x5a'));
        return peer->next();
    }
    SignalMessage tokenLogin(const QString &token, const QString &senderNonce) const
    {
        const QString proof =
            PairingV2::tokenProof(PairingV2::Side::Sender, token, nonce, senderNonce,
                                  QString::fromLatin1(name), fingerprint);
        return SignalMessage(MessageType::Trust,
                             {.payload = Json{{"nonce", senderNonce.toStdString()},
                                              {"proof", proof.toStdString()}}});
    }
};

} // namespace

class TestPairingV2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(u"glimmora.*.debug=false"_s); }
    void pairsByPinThenByProvedToken();
    void wrongGuessesCountLikeWrongProofs_data();
    void wrongGuessesCountLikeWrongProofs();
    void parallelSharesStayWithinLimit();
    void pairingsUnderWayArePerAddressCapped();
    void honestPairingTakesBackOnlyItsOwnFailure();
    void newPinDropsAnsweredRuns();
    void unboundRunOverTls_data();
    void unboundRunOverTls();
    void noTokenLoginWithoutBinding();
    void recordedTokenLoginCannotBeReplayed();
    void certificateChangeIsRefused();
};

void TestPairingV2::pairsByPinThenByProvedToken()
{
    Receiver r;
    QVERIFY(r.start());

    SignalingClient first(u"Ofis PC"_s, r.pin, r.address(), ReceiverTrust{});
    QCOMPARE(SignalingClient::webSocketUrl(r.address(), u"Ofis PC"_s, 2).toString(),
             u"wss://127.0.0.1:%1/ws?role=sender&name=Ofis+PC&v=2"_s.arg(r.port()));
    const ClientRun pinRun = runClient(first);
    QVERIFY2(pinRun.paired, qPrintable(pinRun.errors.join(u',')));
    const ReceiverTrust trust = first.receiverTrust();
    QCOMPARE(trust.version, 2);
    QCOMPARE(trust.fingerprint, r.fingerprint());
    QVERIFY(trust.token.startsWith(u"tok2-"));
    QCOMPARE(pinRun.pairedToken, trust.token);
    // The token was derived on both ends: "paired" carries none.
    const auto paired =
        std::find_if(pinRun.messages.begin(), pinRun.messages.end(),
                     [](const auto &m) { return m.messageType() == MessageType::Paired; });
    QVERIFY(paired != pinRun.messages.end() && !paired->payload());
    QVERIFY(QTest::qWaitFor([&] { return r.joined() == 1; }, 5000));
    const auto joined = std::find_if(r.peer->inbox.begin(), r.peer->inbox.end(), [](const auto &m) {
        return m.messageType() == MessageType::Joined;
    });
    QCOMPARE(joined->name(), std::optional<QString>(u"Ofis PC"_s));

    SignalingClient second(u"Ofis PC"_s, u"000000"_s, r.address(), trust);
    const ClientRun tokenRun = runClient(second);
    QVERIFY2(tokenRun.paired, qPrintable(tokenRun.errors.join(u',')));
    QVERIFY(tokenRun.pairedToken.isEmpty());
    QCOMPARE(second.receiverTrust(), trust);
    QVERIFY(QTest::qWaitFor([&] { return r.joined() == 2; }, 5000));
    // The receiver knows the sender again by what admitted it: the same key for the token
    // derived at pairing and for the login with it, and never the token itself.
    std::vector<QString> keys;
    for (const auto &m : r.peer->inbox)
        if (m.messageType() == MessageType::Joined)
            keys.push_back(m.payloadText("key").value_or(QString()));
    QCOMPARE(keys.size(), size_t(2));
    QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(keys[0]).hasMatch());
    QCOMPARE(keys[1], keys[0]);
    QVERIFY(!trust.token.contains(keys[0]));

    // A proved token is no bearer token: shown in the clear on a version-1 connection it opens
    // nothing.
    SignalPeer bearer(SignalPeer::url(r.port(), u"sender"_s));
    QCOMPARE(bearer.nextType(), u"challenge"_s);
    bearer.send(
        SignalMessage(MessageType::Trust, {.payload = Json{{"token", trust.token.toStdString()}}}));
    const auto refused = bearer.next();
    QVERIFY(refused && refused->reason() == u"bad-token"_s);
}

void TestPairingV2::wrongGuessesCountLikeWrongProofs_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("client with a wrong PIN") << u"client"_s;
    QTest::newRow("share answered, then gone without confirming") << u"leave"_s;
    QTest::newRow("wrong confirmation") << u"confirm"_s;
}

// A guess is counted once the server has answered the share, whatever the sender does next:
// otherwise a guesser could take the answer away and test its one PIN offline, uncounted.
void TestPairingV2::wrongGuessesCountLikeWrongProofs()
{
    QFETCH(QString, how);
    Receiver r;
    QVERIFY(r.start());
    const QString wrongPin = r.pin == u"111111" ? u"222222"_s : u"111111"_s;

    for (int attempt = 0; attempt < 10; ++attempt) {
        if (how == u"client") {
            SignalingClient client(u"Ofis PC"_s, wrongPin, r.address(), ReceiverTrust{});
            const ClientRun run = runClient(client);
            QCOMPARE(run.errors, QStringList{u"pin-mismatch"_s});
            QVERIFY(!run.paired);
        } else {
            RawSender raw(r.port());
            QVERIFY(!raw.nonce.isEmpty());
            auto run = raw.spake(wrongPin);
            raw.sendShare(*run);
            const auto [share, confirm] = raw.readShares();
            QVERIFY(run->finish(share));
            QVERIFY(!run->verifyPeerConfirmation(confirm));
            if (how == u"leave") {
                raw.peer->socket.close();
            } else {
                raw.sendConfirm(run->confirmation());
                const auto refused = raw.peer->next();
                QVERIFY(refused && refused->reason() == u"bad-pin"_s);
            }
            QVERIFY(raw.peer->waitClosed());
        }
    }
    // The server counts a closing connection when it sees the end: give it that turn.
    QTest::qWait(100);
    SignalPeer next(SignalPeer::url(r.port(), u"sender"_s, u"&v=2"_s));
    const auto refused = next.next();
    QVERIFY(refused);
    QCOMPARE(refused->messageType(), MessageType::Error);
    QCOMPARE(refused->reason(), std::optional<QString>(u"rate-limited"_s));
    QCOMPARE(r.joined(), 0);
}

// A guesser opens many connections first and sends a share on each before closing any: every
// answer lets it test one PIN offline (against the answer's `cB`), so every answered share must
// count at once. Over a minute, whatever the rounds, no more than the limit's ten are answered.
void TestPairingV2::parallelSharesStayWithinLimit()
{
    Receiver r;
    QVERIFY(r.start());
    const QString wrongPin = r.pin == u"111111" ? u"222222"_s : u"111111"_s;
    int answered = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<RawSender>> senders;
        for (int i = 0; i < 30; ++i) {
            senders.push_back(std::make_unique<RawSender>(r.port()));
            if (senders.back()->nonce.isEmpty()) // refused before its challenge
                break;
        }
        for (auto &sender : senders)
            if (!sender->nonce.isEmpty())
                sender->sendShare(*sender->spake(wrongPin));
        int answeredNow = 0;
        for (auto &sender : senders) {
            if (sender->nonce.isEmpty())
                continue;
            const auto reply = sender->peer->next();
            QVERIFY(reply);
            if (reply->messageType() == MessageType::Pake)
                ++answeredNow;
            else
                QCOMPARE(reply->reason(), std::optional<QString>(u"rate-limited"_s));
        }
        QVERIFY(answeredNow <= SignalingServer::maxPendingPairings);
        answered += answeredNow;
        for (auto &sender : senders)
            sender->peer->socket.close();
        for (auto &sender : senders)
            QVERIFY(sender->peer->waitClosed());
        QVERIFY2(answered <= 10, qPrintable(u"%1 shares answered"_s.arg(answered)));
    }
    QVERIFY(answered > 0);
    QCOMPARE(r.joined(), 0);
}

// Answered and unconfirmed runs are capped per address, below the failure limit; one that ends
// makes room for the next.
void TestPairingV2::pairingsUnderWayArePerAddressCapped()
{
    Receiver r;
    QVERIFY(r.start());
    const QString wrongPin = r.pin == u"111111" ? u"222222"_s : u"111111"_s;
    std::vector<std::unique_ptr<RawSender>> open;
    for (int i = 0; i < SignalingServer::maxPendingPairings; ++i) {
        auto &sender = open.emplace_back(std::make_unique<RawSender>(r.port()));
        sender->sendShare(*sender->spake(wrongPin));
        QVERIFY(!sender->readShares().first.isEmpty());
    }
    RawSender over(r.port());
    QVERIFY(!over.nonce.isEmpty()); // the failures are still below the limit...
    over.sendShare(*over.spake(r.pin));
    const auto refused = over.peer->next();
    QVERIFY(refused);
    QCOMPARE(refused->reason(), std::optional<QString>(u"rate-limited"_s)); // ...the runs are not
    QVERIFY(over.peer->waitClosed());

    // One run ends (a wrong confirmation): the next sender, with the right PIN, pairs.
    open.front()->sendConfirm(QByteArray(32, '\x5a'));
    QCOMPARE(open.front()->peer->next()->reason(), std::optional<QString>(u"bad-pin"_s));
    RawSender next(r.port());
    QVERIFY(!next.pair(r.pin).isEmpty());
}

// A right guess takes back the failure its answer recorded, and only that one: the guesses
// before it still count.
void TestPairingV2::honestPairingTakesBackOnlyItsOwnFailure()
{
    Receiver r;
    QVERIFY(r.start());
    const QString wrongPin = r.pin == u"111111" ? u"222222"_s : u"111111"_s;
    auto guessWrong = [&](int times) {
        for (int i = 0; i < times; ++i) {
            RawSender raw(r.port());
            const auto refused = raw.guessWrong(wrongPin);
            if (!refused || refused->reason() != u"bad-pin"_s)
                return false;
        }
        return true;
    };
    std::vector<std::unique_ptr<RawSender>> paired;
    auto pairHonestly = [&] {
        auto &raw = paired.emplace_back(std::make_unique<RawSender>(r.port()));
        return !raw->pair(r.pin).isEmpty();
    };

    QVERIFY(guessWrong(3));
    QVERIFY(pairHonestly());
    QVERIFY(guessWrong(6));
    QVERIFY(pairHonestly()); // nine failures: still let in
    QVERIFY(guessWrong(1));
    RawSender limited(r.port());
    QVERIFY(limited.nonce.isEmpty());
    QCOMPARE(limited.peer->received, QStringList{uR"({"type":"error","reason":"rate-limited"})"_s});
    QCOMPARE(r.joined(), 2);
}

// The receiver asked for a new PIN while a run answered under the old one waited for its
// confirmation: the old PIN admits no one any more, and the guess counts.
void TestPairingV2::newPinDropsAnsweredRuns()
{
    Receiver r;
    QVERIFY(r.start());
    RawSender raw(r.port());
    auto run = raw.spake(r.pin);
    raw.sendShare(*run);
    const auto [share, confirm] = raw.readShares();
    QVERIFY(run->finish(share));
    QVERIFY(run->verifyPeerConfirmation(confirm)); // the right PIN, as the receiver showed it

    r.peer->send(SignalMessage(MessageType::Regen));
    const auto newPin = r.peer->next();
    QVERIFY(newPin && newPin->messageType() == MessageType::Pin);
    raw.sendConfirm(run->confirmation());
    const auto refused = raw.peer->next();
    QVERIFY(refused);
    QCOMPARE(refused->reason(), std::optional<QString>(u"bad-pin"_s));
    QVERIFY(raw.peer->waitClosed());
    QCOMPARE(r.joined(), 0);

    // It counted: nine more failures reach the limit.
    for (int i = 0; i < 9; ++i) {
        RawSender guesser(r.port());
        QVERIFY(!guesser.nonce.isEmpty());
        guesser.peer->sendProof(u"000000"_s, u"00"_s); // "auth" on version 2: a wrong PIN
        QCOMPARE(guesser.peer->next()->reason(), std::optional<QString>(u"bad-pin"_s));
    }
    RawSender limited(r.port());
    QVERIFY(limited.nonce.isEmpty());
}

void TestPairingV2::unboundRunOverTls_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("certificateInIdB");
    QTest::addColumn<bool>("pairs");
    QTest::newRow("bind=none, empty idB") << u"&name=Device&bind=none"_s << false << true;
    QTest::newRow("bound, empty idB") << u"&name=Device"_s << false << false;
    QTest::newRow("bind=none, certificate in idB") << u"&name=Device&bind=none"_s << true << false;
    QTest::newRow("bind=other, empty idB") << u"&name=Device&bind=tls"_s << false << false;
}

// The browser page cannot see the certificate: it asks for "bind=none" and runs with the idB of a
// plain connection, over TLS too. Only then does an empty idB pair.
void TestPairingV2::unboundRunOverTls()
{
    QFETCH(QString, query);
    QFETCH(bool, certificateInIdB);
    QFETCH(bool, pairs);
    Receiver r;
    QVERIFY(r.start());
    RawSender raw(r.port(), true, query, certificateInIdB ? r.fingerprint() : QByteArray());
    QVERIFY(!raw.nonce.isEmpty());
    auto run = raw.spake(r.pin);
    raw.sendShare(*run);
    const auto [share, confirm] = raw.readShares();
    QVERIFY(run->finish(share));
    QCOMPARE(run->verifyPeerConfirmation(confirm), pairs);
    // Confirmed either way: the server must judge it too.
    raw.sendConfirm(run->confirmation());
    const auto reply = raw.peer->next();
    QVERIFY(reply);
    if (pairs) {
        QCOMPARE(reply->messageType(), MessageType::Paired);
        QVERIFY(QTest::qWaitFor([&] { return r.joined() == 1; }, 5000));
    } else {
        QCOMPARE(reply->reason(), std::optional<QString>(u"bad-pin"_s));
        QTest::qWait(50);
        QCOMPARE(r.joined(), 0);
    }
}

// A token proof made without the certificate could be relayed by a host in between that shows a
// certificate of its own: "bind=none" connections get no token login, even with a live token.
void TestPairingV2::noTokenLoginWithoutBinding()
{
    Receiver r;
    QVERIFY(r.start());
    RawSender bound(r.port(), true, u"&name=Device"_s, r.fingerprint());
    const QString token = bound.pair(r.pin);
    QVERIFY(!token.isEmpty());
    // The token admits over a bound connection...
    RawSender again(r.port(), true, u"&name=Device"_s, r.fingerprint());
    again.peer->send(again.tokenLogin(token, PairingV2::generateNonce()));
    QCOMPARE(again.peer->nextType(), u"paired"_s);

    // ...and not over an unbound one, though the proof is right for what that connection binds.
    RawSender unbound(r.port(), true, u"&name=Device&bind=none"_s);
    unbound.peer->send(unbound.tokenLogin(token, PairingV2::generateNonce()));
    const auto refused = unbound.peer->next();
    QVERIFY(refused);
    QCOMPARE(refused->reason(), std::optional<QString>(u"bad-token"_s));
    QVERIFY(unbound.peer->waitClosed());
    QTest::qWait(50);
    QCOMPARE(r.joined(), 2);

    // A PIN pairing over an unbound connection leaves no token to log in with later.
    RawSender page(r.port(), true, u"&bind=none"_s);
    const QString pageToken = page.pair(r.pin);
    QVERIFY(!pageToken.isEmpty());
    RawSender pageAgain(r.port());
    pageAgain.peer->send(pageAgain.tokenLogin(pageToken, PairingV2::generateNonce()));
    QCOMPARE(pageAgain.peer->next()->reason(), std::optional<QString>(u"bad-token"_s));
}

void TestPairingV2::recordedTokenLoginCannotBeReplayed()
{
    Receiver r;
    QVERIFY(r.start());
    RawSender pairing(r.port());
    const QString token = pairing.pair(r.pin);
    QVERIFY(!token.isEmpty());

    // A genuine token login, recorded as it went over the wire.
    RawSender login(r.port());
    const QString senderNonce = PairingV2::generateNonce();
    const SignalMessage recorded = login.tokenLogin(token, senderNonce);
    login.peer->send(recorded);
    const auto paired = login.peer->next();
    QVERIFY(paired && paired->messageType() == MessageType::Paired);
    // The receiver proves the token back, over both nonces.
    QCOMPARE(paired->payloadText("proof"),
             std::optional<QString>(PairingV2::tokenProof(
                 PairingV2::Side::Receiver, token, login.nonce, senderNonce, u"Device"_s, {})));
    QVERIFY(QTest::qWaitFor([&] { return r.joined() == 2; }, 5000));

    // The same frame on a new connection meets a new server nonce.
    RawSender replay(r.port());
    QVERIFY(replay.nonce != login.nonce);
    replay.peer->sendText(recorded.toString());
    const auto refused = replay.peer->next();
    QVERIFY(refused);
    QCOMPARE(refused->reason(), std::optional<QString>(u"bad-token"_s));
    QVERIFY(replay.peer->waitClosed());
    QTest::qWait(50);
    QCOMPARE(r.joined(), 2);
}

void TestPairingV2::certificateChangeIsRefused()
{
    Receiver original;
    QVERIFY(original.start());
    SignalingClient first(u"Ofis PC"_s, original.pin, original.address(), ReceiverTrust{});
    QVERIFY(runClient(first).paired);
    const ReceiverTrust trust = first.receiverTrust();

    // Another receiver (reinstalled, or someone in between) with a certificate of its own.
    Receiver other;
    QVERIFY(other.start());
    QVERIFY(other.fingerprint() != trust.fingerprint);
    SignalingClient client(u"Ofis PC"_s, u"000000"_s, other.address(), trust);
    QSignalSpy states(&client, &SignalingClient::stateChanged);
    const ClientRun run = runClient(client);
    QCOMPARE(run.errors, QStringList{u"receiver-changed"_s});
    QVERIFY(!run.paired);
    QCOMPARE(client.state(), SignalingClient::State::Failed);
    // It got no further than the TLS handshake: no sender connection, no retry.
    QTest::qWait(300);
    QCOMPARE(other.joined(), 0);
    QVERIFY(!client.pendingRetryDelay());
}

QTEST_MAIN(TestPairingV2)
#include "tst_pairing_v2.moc"
