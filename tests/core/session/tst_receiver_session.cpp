// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver's side of the conversation with its server, against the real signaling server on
// loopback, scripted senders and the recording engine: pairing, candidates that come before the
// answer, offers that get none, a returning sender's slot, and floods of offers and candidates.
#include "core/server/signaling_server.h"
#include "core/session/receiver_session.h"
#include "core/webrtc/fake_engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "support/signal_peer.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

using glimmora::Json;
using Reason = ReceiverSession::Reason;
using State = ReceiverSession::State;

using namespace std::chrono_literals;

namespace {

// Opens when the test says so; every connection waiting on it goes on.
class Gate : public QObject
{
    Q_OBJECT

public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

// While `hold` is set, each new connection waits for the gate: its offer is "being answered"
// until the test opens it.
class HoldingEngine : public FakeEngine
{
public:
    bool hold = false;
    int held = 0;
    Gate gate;

    QCoro::Task<rtc::RTCPeerConnectionPtr>
    createPeerConnection(rtc::RTCConfiguration configuration, rtc::Constraints constraints) override
    {
        if (hold) {
            ++held;
            co_await qCoro(&gate, &Gate::opened);
            --held;
        }
        auto pc = co_await FakeEngine::createPeerConnection(configuration, constraints);
        co_return pc;
    }

    int open() const
    {
        int count = 0;
        for (const auto &pc : connections)
            count += !pc->closed;
        return count;
    }
};

// A receiving end with a connection and no renderer; counts the ends alive.
class TestStream : public ReceiverSession::Stream
{
public:
    TestStream(rtc::Engine *engine, int *alive)
        : _manager(std::make_shared<WebRtcManager>(nullptr, engine)), _alive(alive)
    {
        ++*_alive;
    }
    ~TestStream() override { --*_alive; }

    WebRtcManager *manager() const override { return _manager.get(); }
    rtc::VideoRenderer *renderer() const override { return nullptr; }
    ReceiverSession::Sound sound() const override { return _sound; }
    void setSound(const ReceiverSession::Sound &sound) override { _sound = sound; }
    QCoro::Task<> dispose() override
    {
        std::shared_ptr<WebRtcManager> manager = std::exchange(_manager, nullptr);
        if (manager)
            co_await manager->dispose();
    }

    ReceiverSession::Sound _sound{1.8, false};

private:
    std::shared_ptr<WebRtcManager> _manager;
    int *_alive;
};

const SignalMessage offer(MessageType::Offer,
                          {.payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}});

SignalMessage ice(const QString &candidate)
{
    return SignalMessage(MessageType::Ice, {.payload = Json{{"candidate", candidate.toStdString()},
                                                            {"sdpMid", "0"},
                                                            {"sdpMLineIndex", 0}}});
}

const QString refusal =
    QStringLiteral(R"({"type":"error","from":"receiver","reason":"offer-refused"})");

} // namespace

class ReceiverSessionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HoldingEngine> engine;
    std::unique_ptr<SignalingServer> server;
    std::unique_ptr<ReceiverSession> session;
    int alive = 0;
    bool declining = false;
    std::chrono::milliseconds returnWindow = 30s;

    std::unique_ptr<ReceiverSession> makeSession()
    {
        ReceiverSession::Settings settings;
        settings.returnWindow = returnWindow;
        settings.makeStream = [this](const QString &) -> std::unique_ptr<ReceiverSession::Stream> {
            if (declining)
                return nullptr;
            return std::make_unique<TestStream>(engine.get(), &alive);
        };
        return std::make_unique<ReceiverSession>(settings);
    }

    // Opens the session on the server and waits for its PIN.
    bool openSession()
    {
        session = makeSession();
        session->open(server->port());
        return QTest::qWaitFor([&] { return !session->pin().isEmpty(); }, 10000);
    }

    // A sender paired by PIN, or by `token` when one is given; its trust token in `tokenOut`.
    std::unique_ptr<SignalPeer> pairedSender(const QString &name = QStringLiteral("Laptop"),
                                             const QString &token = {}, QString *tokenOut = nullptr)
    {
        auto sender = std::make_unique<SignalPeer>(SignalPeer::url(
            server->port(), QStringLiteral("sender"), QStringLiteral("&name=") + name));
        const QString salt = sender->readSalt();
        if (token.isEmpty())
            sender->sendProof(session->pin(), salt);
        else
            sender->send(SignalMessage(MessageType::Trust,
                                       {.payload = Json{{"token", token.toStdString()}}}));
        const auto paired = sender->next();
        if (!paired || paired->type() != QLatin1String("paired"))
            return nullptr;
        if (tokenOut)
            *tokenOut = paired->payloadText("token").value_or(QString());
        return sender;
    }

    int countIn(const QString &entry) const { return int(engine->log.count(entry)); }

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(u"glimmora.*.debug=false"_qs); }

    void init()
    {
        engine = std::make_unique<HoldingEngine>();
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.tls = false;
        settings.stunUrl.clear();
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        declining = false;
        returnWindow = 30s;
    }

    // Every receiving end is let go once the session goes, before the engine does.
    void cleanup()
    {
        session.reset();
        QTRY_COMPARE(alive, 0);
        QTRY_COMPARE(engine->waiting, 0);
        server.reset();
        engine.reset();
    }

    void pairingShowsThePinAndTellsOfSenders()
    {
        session = makeSession();
        QCOMPARE(session->state(), State::Idle);
        QSignalSpy states(session.get(), &ReceiverSession::stateChanged);
        QSignalSpy pins(session.get(), &ReceiverSession::pinChanged);
        QSignalSpy joined(session.get(), &ReceiverSession::senderJoined);
        session->open(server->port());
        QCOMPARE(session->state(), State::Connecting);
        QTRY_COMPARE(session->state(), State::Connected);
        QTRY_COMPARE(pins.size(), 1);
        const QString first = session->pin();
        QVERIFY2(QRegularExpression(u"^\\d{6}$"_qs).match(first).hasMatch(), qPrintable(first));
        QVERIFY(!session->roomId().isEmpty());

        session->regeneratePin();
        QTRY_COMPARE(pins.size(), 2);
        QVERIFY(session->pin() != first);
        QCOMPARE(pins.last().at(0).toString(), session->pin());

        // Only the new PIN pairs.
        auto sender = pairedSender(QStringLiteral("Ofis PC"));
        QVERIFY(sender);
        QTRY_COMPARE(joined.size(), 1);
        QCOMPARE(joined.first().at(0).toString(), u"s1"_qs);
        QCOMPARE(joined.first().at(1).toString(), u"Ofis PC"_qs);
        QCOMPARE(states.first().at(0).value<State>(), State::Connecting);
    }

    // How the connection to the server ends, and what the session then says.
    void theConnectionEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("no server on the port") << u"unreachable"_qs << Reason::ServerUnreachable;
        QTest::newRow("the server stops") << u"server stops"_qs << Reason::ServerClosed;
        QTest::newRow("the owner closes it") << u"owner closes"_qs << Reason::ClosedByOwner;
    }
    void theConnectionEnds()
    {
        QFETCH(QString, how);
        QFETCH(Reason, reason);
        session = makeSession();
        QSignalSpy ended(session.get(), &ReceiverSession::streamEnded);
        if (how == u"unreachable"_qs) {
            const quint16 port = server->port();
            server.reset();
            session->open(port);
        } else {
            session->open(server->port());
            QTRY_VERIFY(!session->pin().isEmpty());
            auto first = pairedSender();
            auto second = pairedSender(u"Masaustu"_qs);
            QVERIFY(first && second);
            first->send(offer);
            QCOMPARE(first->nextType(), u"answer"_qs);
            second->send(offer);
            QCOMPARE(second->nextType(), u"answer"_qs);
            QCOMPARE(session->senders(), QStringList({u"s1"_qs, u"s2"_qs}));
            if (how == u"server stops"_qs)
                server->stop();
            else
                QVERIFY(waitFor(session->close(), 5s));
            // Every stream goes with the connection, each told once (a stopping server may
            // first tell of its senders leaving).
            QTRY_COMPARE(ended.size(), 2);
            QCOMPARE(QStringList({ended.at(0).at(0).toString(), ended.at(1).at(0).toString()}),
                     QStringList({u"s1"_qs, u"s2"_qs}));
            for (const auto &args : ended) {
                const auto why = args.at(1).value<Reason>();
                QVERIFY2(why == Reason::ConnectionEnded ||
                             (how == u"server stops"_qs && why == Reason::SenderLeft),
                         QMetaEnum::fromType<Reason>().valueToKey(int(why)));
            }
            QVERIFY(session->senders().isEmpty());
        }
        QTRY_COMPARE(session->state(), State::Closed);
        QCOMPARE(session->closeReason(), reason);
        QTRY_COMPARE(alive, 0);
    }

    // The sender's candidates that come while its offer is being answered wait, and go in after
    // the answer, in order; a sender that offers again has its candidates go to the new
    // connection, never to the one it gave up.
    void earlyCandidatesGoInAfterTheAnswer()
    {
        QVERIFY(openSession());
        auto sender = pairedSender();
        QVERIFY(sender);
        sender->send(offer);
        QCOMPARE(sender->nextType(), u"answer"_qs);
        QCOMPARE(engine->connections.size(), size_t(1));

        engine->hold = true;
        sender->send(offer);
        sender->send(ice(u"candidate:a"_qs));
        sender->send(ice(u"candidate:b"_qs));
        QTRY_COMPARE(engine->held, 1);
        QTRY_COMPARE(session->heldCandidateCount(), quint64(2));
        QCOMPARE(engine->log.filter(u"candidate:"_qs).size(), 0);

        engine->gate.open();
        QCOMPARE(sender->nextType(), u"answer"_qs);
        QTRY_COMPARE(countIn(u"addCandidate candidate:b|0|0"_qs), 1);
        const QStringList log = engine->log;
        const int answered = int(log.lastIndexOf(QRegularExpression(u"setLocalDescription .*"_qs)));
        const int a = int(log.indexOf(u"addCandidate candidate:a|0|0"_qs));
        const int b = int(log.indexOf(u"addCandidate candidate:b|0|0"_qs));
        QVERIFY2(answered >= 0 && answered < a && a < b, qPrintable(log.join(u'\n')));
        // Both went to the new connection: the old one is closed and got none.
        QCOMPARE(engine->connections.size(), size_t(2));
        QVERIFY(engine->connections.front()->closed);
        QCOMPARE(session->senders(), QStringList{u"s1"_qs});

        // Later candidates go straight in.
        sender->send(ice(u"candidate:c"_qs));
        QTRY_COMPARE(countIn(u"addCandidate candidate:c|0|0"_qs), 1);
        QCOMPARE(session->heldCandidateCount(), quint64(2));
        // A sender with no offer has nobody to hold for.
        auto other = pairedSender(u"Masaustu"_qs);
        QVERIFY(other);
        other->send(ice(u"candidate:d"_qs));
        QCOMPARE(sender->next(200), std::nullopt);
        QCOMPARE(engine->log.filter(u"candidate:d"_qs).size(), 0);
    }

    // An offer that gets no answer: the ones the receiver could not answer are refused to their
    // sender alone (who would otherwise wait for ever); the ones nobody needs any more are not.
    void anOfferWithoutAnswer_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<bool>("refused");
        QTest::newRow("malformed") << u"malformed"_qs << Reason::OfferMalformed << true;
        QTest::newRow("declined by the owner") << u"declined"_qs << Reason::OfferDeclined << true;
        QTest::newRow("the engine fails") << u"fails"_qs << Reason::OfferFailed << true;
        QTest::newRow("replaced") << u"replaced"_qs << Reason::OfferReplaced << false;
        QTest::newRow("the sender leaves") << u"leaves"_qs << Reason::SenderLeft << false;
        QTest::newRow("the server stops") << u"server stops"_qs << Reason::ConnectionEnded << false;
    }
    void anOfferWithoutAnswer()
    {
        QFETCH(QString, what);
        QFETCH(Reason, reason);
        QFETCH(bool, refused);
        QVERIFY(openSession());
        auto sender = pairedSender();
        auto bystander = pairedSender(u"Masaustu"_qs);
        QVERIFY(sender && bystander);
        QSignalSpy unanswered(session.get(), &ReceiverSession::offerUnanswered);
        QSignalSpy started(session.get(), &ReceiverSession::streamStarted);

        if (what == u"malformed"_qs) {
            sender->sendText(u"{\"type\":\"offer\",\"payload\":\"x\"}"_qs);
        } else if (what == u"declined"_qs) {
            declining = true;
            sender->send(offer);
        } else if (what == u"fails"_qs) {
            engine->failing << u"setRemoteDescription"_qs;
            sender->send(offer);
        } else {
            engine->hold = true;
            sender->send(offer);
            sender->send(ice(u"candidate:a"_qs));
            QTRY_COMPARE(engine->held, 1);
            if (what == u"replaced"_qs)
                sender->send(offer);
            else if (what == u"leaves"_qs)
                sender->socket.close();
            else
                server->stop();
            QTRY_VERIFY(!unanswered.isEmpty());
            engine->hold = false;
            engine->gate.open();
            QTRY_COMPARE(engine->held, 0);
        }
        QTRY_VERIFY(!unanswered.isEmpty());
        QCOMPARE(unanswered.first().at(0).toString(), u"s1"_qs);
        const auto why = unanswered.first().at(1).value<Reason>();
        // A stopping server may first tell of its senders leaving.
        if (what != u"server stops"_qs || why != Reason::SenderLeft)
            QCOMPARE(why, reason);
        QTRY_COMPARE(engine->waiting, 0);

        if (refused) {
            const auto told = sender->next();
            QVERIFY(told);
            QCOMPARE(told->toString(), refusal);
            QVERIFY(!sender->closed);
        } else if (what == u"replaced"_qs) {
            // The newer offer is answered, once; the older one's connection is gone.
            QCOMPARE(sender->nextType(), u"answer"_qs);
            QCOMPARE(sender->next(200), std::nullopt);
            QCOMPARE(started.size(), 1);
            QTRY_COMPARE(engine->open(), 1);
        } else {
            const auto next = sender->next(200);
            QVERIFY(!next || next->reason() != u"offer-refused"_qs);
            QVERIFY(started.isEmpty());
            QTRY_COMPARE(engine->open(), 0);
        }
        if (what != u"server stops"_qs)
            QCOMPARE(bystander->next(200), std::nullopt);
        // Nothing held for it went anywhere.
        QCOMPARE(engine->log.filter(u"addCandidate"_qs).size(), 0);
    }

    // A sender that comes back (its link dropped, it logs in again with its trust token) within
    // the window gets its slot and its sound back; a sender that merely declares the same name,
    // or comes back too late, starts at the end with the sound a new stream has.
    void aDepartedSendersSlot_data()
    {
        QTest::addColumn<QString>("returning");
        QTest::addColumn<std::chrono::milliseconds>("window");
        QTest::addColumn<QStringList>("slots");
        QTest::addColumn<bool>("soundKept");
        QTest::newRow("with its token") << u"token"_qs << std::chrono::milliseconds(30s)
                                        << QStringList{u"s3"_qs, u"s2"_qs} << true;
        QTest::newRow("same name, new pairing") << u"pin"_qs << std::chrono::milliseconds(30s)
                                                << QStringList{u"s2"_qs, u"s3"_qs} << false;
        QTest::newRow("with its token, too late") << u"token"_qs << std::chrono::milliseconds(1)
                                                  << QStringList{u"s2"_qs, u"s3"_qs} << false;
    }
    void aDepartedSendersSlot()
    {
        QFETCH(QString, returning);
        QFETCH(std::chrono::milliseconds, window);
        QFETCH(QStringList, slots);
        QFETCH(bool, soundKept);
        returnWindow = window;
        QVERIFY(openSession());
        QSignalSpy started(session.get(), &ReceiverSession::streamStarted);
        QSignalSpy ended(session.get(), &ReceiverSession::streamEnded);
        QString token;
        auto first = pairedSender(u"Laptop"_qs, {}, &token);
        QVERIFY(first);
        first->send(offer);
        QCOMPARE(first->nextType(), u"answer"_qs);
        auto second = pairedSender(u"Masaustu"_qs);
        QVERIFY(second);
        second->send(offer);
        QCOMPARE(second->nextType(), u"answer"_qs);
        QCOMPARE(session->senders(), QStringList({u"s1"_qs, u"s2"_qs}));
        static_cast<TestStream *>(session->stream(u"s1"_qs))->_sound = {0.5, true};

        first.reset();
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(0).toString(), u"s1"_qs);
        QCOMPARE(ended.first().at(1).value<Reason>(), Reason::SenderLeft);
        QCOMPARE(session->senders(), QStringList{u"s2"_qs});
        if (window < 10ms)
            QTest::qWait(20); // past the window, whatever the machine's speed

        auto back = pairedSender(u"Laptop"_qs, returning == u"token"_qs ? token : QString());
        QVERIFY(back);
        back->send(offer);
        QCOMPARE(back->nextType(), u"answer"_qs);
        QCOMPARE(session->senders(), slots);
        QCOMPARE(started.last().at(0).toString(), u"s3"_qs);
        QCOMPARE(started.last().at(1).toInt(), int(slots.indexOf(u"s3"_qs)));
        const ReceiverSession::Sound sound = session->stream(u"s3"_qs)->sound();
        QCOMPARE(sound.volume, soundKept ? 0.5 : 1.8);
        QCOMPARE(sound.muted, soundKept);
    }

    // A stream its owner lets go leaves its slot for good; the sender stays, and its next offer
    // starts at the end.
    void aDroppedStreamKeepsNoSlot()
    {
        QVERIFY(openSession());
        QString token;
        auto first = pairedSender(u"Laptop"_qs, {}, &token);
        auto second = pairedSender(u"Masaustu"_qs);
        QVERIFY(first && second);
        first->send(offer);
        QCOMPARE(first->nextType(), u"answer"_qs);
        second->send(offer);
        QCOMPARE(second->nextType(), u"answer"_qs);
        QSignalSpy ended(session.get(), &ReceiverSession::streamEnded);
        session->dropStream(u"s1"_qs);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().at(1).value<Reason>(), Reason::StreamDropped);
        QTRY_COMPARE(alive, 1);
        QCOMPARE(engine->open(), 1);
        // Its candidates have nowhere to go now.
        first->send(ice(u"candidate:x"_qs));
        first->send(offer);
        QCOMPARE(first->nextType(), u"answer"_qs);
        QCOMPARE(session->senders(), QStringList({u"s2"_qs, u"s1"_qs}));
        QCOMPARE(engine->log.filter(u"candidate:x"_qs).size(), 0);
    }

    // Senders that offer again and again, all at once, with candidates between the offers: every
    // offer ends answered or replaced by the sender's next one, never refused; each sender has
    // one stream in the end and one connection open, and no more than one under way besides.
    void offerFloods_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("offers");
        QTest::newRow("one sender") << 1 << 40;
        QTest::newRow("a full room") << 4 << 15;
    }
    void offerFloods()
    {
        QFETCH(int, senders);
        QFETCH(int, offers);
        QVERIFY(openSession());
        std::vector<std::unique_ptr<SignalPeer>> peers;
        QStringList ids;
        for (int i = 0; i < senders; ++i) {
            peers.push_back(pairedSender(u"Sender "_qs + QString::number(i)));
            QVERIFY(peers.back());
            ids << u"s"_qs + QString::number(i + 1);
        }
        QSignalSpy started(session.get(), &ReceiverSession::streamStarted);
        QSignalSpy unanswered(session.get(), &ReceiverSession::offerUnanswered);
        engine->suspending = true;
        int mostOpen = 0;
        engine->onSuspend = [&](const QString &) { mostOpen = std::max(mostOpen, engine->open()); };
        for (int round = 0; round < offers; ++round) {
            for (auto &peer : peers) {
                peer->send(offer);
                peer->send(ice(u"candidate:"_qs + QString::number(round)));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(started.size() + unanswered.size(), senders * offers, 20000);
        QTRY_COMPARE(engine->waiting, 0);
        for (const auto &args : unanswered)
            QCOMPARE(args.at(1).value<Reason>(), Reason::OfferReplaced);
        for (int i = 0; i < senders; ++i) {
            const auto startedFor = std::count_if(started.begin(), started.end(), [&](auto &args) {
                return args.at(0).toString() == ids[i];
            });
            QVERIFY(startedFor >= 1);
            for (qsizetype n = 0; n < startedFor; ++n)
                QCOMPARE(peers[size_t(i)]->nextType(), u"answer"_qs);
            QCOMPARE(peers[size_t(i)]->next(100), std::nullopt); // nothing else, no refusal
        }
        QCOMPARE(session->senders(), ids);
        QVERIFY2(mostOpen <= 2 * senders, qPrintable(QString::number(mostOpen)));
        QTRY_COMPARE(engine->open(), senders);
        QTRY_COMPARE(alive, senders);
    }

    // A sender that sends far more candidates than any connection has while its offer is being
    // answered: the session holds a bounded number and adds those after the answer.
    void heldCandidatesAreBounded()
    {
        session = makeSession(); // fed by hand: no server needed
        engine->hold = true;
        auto offered = session->handleMessage(
            SignalMessage(MessageType::Offer, {.from = u"s1"_qs, .payload = offer.payload()})
                .toString());
        QCOMPARE(engine->held, 1);
        const int bound = ReceiverSession::Settings{}.maxHeldCandidates;
        for (int i = 0; i < bound + 100; ++i) {
            const SignalMessage candidate = ice(u"candidate:"_qs + QString::number(i));
            QVERIFY(waitFor(session->handleMessage(
                                SignalMessage(MessageType::Ice,
                                              {.from = u"s1"_qs, .payload = candidate.payload()})
                                    .toString()),
                            1s));
        }
        QCOMPARE(session->heldCandidateCount(), quint64(bound));
        engine->gate.open();
        QVERIFY(waitFor(std::move(offered), 5s));
        QCOMPARE(session->senders(), QStringList{u"s1"_qs});
        QTRY_COMPARE(int(engine->log.filter(u"addCandidate"_qs).size()), bound);
        QCOMPARE(countIn(u"addCandidate candidate:%1|0|0"_qs.arg(bound - 1)), 1);
        QCOMPARE(countIn(u"addCandidate candidate:%1|0|0"_qs.arg(bound)), 0);
    }
};

QTEST_GUILESS_MAIN(ReceiverSessionTest)
#include "tst_receiver_session.moc"
