// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver screen's state without a window: start-up, its messages, its tiles and the
// trusted-devices list, with the real signaling server on loopback and a recording media engine.
#include "core/storage/preferences_store.h"
#include "support/coro_wait.h"
#include "support/signal_peer.h"
#include "ui/active_stream_tile.h"
#include "ui/receiver_view_state.h"
#include "ui_test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using glimmora::Json;

using namespace std::chrono_literals;

namespace {

// Builds the text of an "offer" message as the server would relay it from the given sender id,
// with a fixed SDP payload, so a case can feed it straight to handleReceiverMessage without a
// server.
QString offerText(const QString &from)
{
    return SignalMessage(QStringLiteral("offer"),
                         {.from = from, .payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}})
        .toString();
}

// Builds an "ice" message from a sender with one candidate, sdpMid "0" and line index 0. The
// engine logs it as "addCandidate <candidate>|0|0", which is the text the cases search its log
// for.
QString iceText(const QString &from, const QString &candidate)
{
    return SignalMessage(QStringLiteral("ice"),
                         {.from = from,
                          .payload = Json{{"candidate", candidate.toStdString()},
                                          {"sdpMid", "0"},
                                          {"sdpMLineIndex", 0}}})
        .toString();
}

} // namespace

// Each case gets a fresh recording engine, a loopback UDP socket standing in for the discovery
// listener, reset address values and a deleted preferences folder (see init). No state from one
// case reaches the next, apart from what QStandardPaths test mode keeps outside that folder.
class ReceiverViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> engine;
    // Bound on loopback to a port the system picks in init. settings() aims discovery at that port
    // so a case can read the beacons the screen sends.
    std::unique_ptr<QUdpSocket> beacons;
    // The addresses the screen is told the machine has. init sets them back, because a data-driven
    // case overwrites them.
    QStringList addresses{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.20")};

    // Port 0 lets the server take any free port, and TLS and STUN are off so everything stays on
    // loopback. The engine pointer stays owned by the test and is replaced only in the next init.
    ReceiverViewState::Settings settings()
    {
        ReceiverViewState::Settings s;
        s.server.port = 0;
        s.server.tls = false;
        s.server.stunUrl.clear();
        s.discovery.target = QHostAddress::LocalHost;
        // Needs init to have bound beacons first; before that the pointer is null.
        s.discovery.port = beacons->localPort();
        s.engine = engine.get();
        // The lambda reads addresses each time it is called, not when settings() runs.
        s.localAddresses = [this] { return addresses; };
        return s;
    }

    // A started screen whose PIN has arrived.
    std::unique_ptr<ReceiverViewState> started()
    {
        // Returns nullptr if no PIN arrives within 10 s, so each caller must check the result with
        // QVERIFY before using it.
        auto state = std::make_unique<ReceiverViewState>(settings());
        state->start();
        // "------" is what pin() holds before any PIN message has arrived, as
        // startUpShowsAddressPinAndBeacons checks.
        if (!QTest::qWaitFor([&] { return state->pin() != QLatin1String("------"); }, 10000))
            return nullptr;
        return state;
    }

    std::unique_ptr<SignalPeer> pairedSender(ReceiverViewState &state,
                                             const QString &name = QStringLiteral("Laptop"),
                                             QString *token = nullptr)
    {
        // Connects as a "sender" with the given name, then pairs the way a real device would: it
        // reads the salt the server sends first and answers with a proof made from the screen's
        // current PIN and that salt.
        auto sender = std::make_unique<SignalPeer>(SignalPeer::url(
            state.server()->port(), QStringLiteral("sender"), QStringLiteral("&name=") + name));
        const QString salt = sender->readSalt();
        sender->sendProof(state.pin(), salt);
        const auto paired = sender->next();
        // Any reply other than "paired" makes this return nullptr.
        if (!paired || paired->type() != QLatin1String("paired"))
            return nullptr;
        // The caller gets the "token" from the paired payload, or an empty string if the payload
        // has none.
        if (token)
            *token = paired->payloadText("token").value_or(QString());
        return sender;
    }

    // Counts exact, whole-entry matches in the engine log, so a search text must spell out the
    // full entry.
    int countIn(const QString &entry) const { return int(engine->log.count(entry)); }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so preferences and the trust store
        // never touch the user's real files.
        QStandardPaths::setTestModeEnabled(true);
        // Hides debug output from every category under that prefix so test logs stay short.
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
    }

    // A step the engine still holds (suspending mode) resumes on a later turn of the loop: let it
    // finish before the next case replaces the engine under it.
    void cleanup()
    {
        // Waits, up to the default QTRY timeout, until the engine holds no suspended step.
        if (engine)
            QTRY_COMPARE(engine->waiting, 0);
        // Runs one more turn of the event loop so work queued by the last resumed step happens
        // before the engine is destroyed.
        QTest::qWait(0);
    }

    void init()
    {
        // Drops the shared preferences instance and then deletes the whole folder holding its
        // file, so each case starts with nothing stored beside it.
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        engine = std::make_unique<ScreenTestEngine>();
        beacons = std::make_unique<QUdpSocket>();
        // Port 0: the system picks the port, and settings() reads it back.
        QVERIFY(beacons->bind(QHostAddress::LocalHost, 0));
        addresses = {QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.20")};
    }

    // With addresses, the shown text is the first address plus the fixed display port 8788, and
    // the beacon uses the first address. With none, the text stays at its placeholder and the
    // beacon host is "localhost".
    void startUpShowsAddressPinAndBeacons_data()
    {
        QTest::addColumn<QStringList>("ips");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("beaconHost");
        QTest::newRow("addresses") << QStringList{u"10.0.0.5"_qs, u"192.168.1.20"_qs}
                                   << u"10.0.0.5:8788"_qs << u"10.0.0.5"_qs;
        QTest::newRow("none") << QStringList{} << u"192.168.x.x:8788"_qs << u"localhost"_qs;
    }
    void startUpShowsAddressPinAndBeacons()
    {
        QFETCH(QStringList, ips);
        QFETCH(QString, shown);
        QFETCH(QString, beaconHost);
        addresses = ips;
        // Before start the pin and the address text are placeholders, whatever the addresses are.
        ReceiverViewState state(settings());
        QCOMPARE(state.pin(), QStringLiteral("------"));
        QCOMPARE(state.addressText(), QStringLiteral("192.168.x.x:8788"));
        QSignalSpy pin(&state, &ReceiverViewState::pinChanged);
        state.start();
        // The address text is already set when start returns; the PIN comes later, so the wait
        // below allows 10 s.
        QCOMPARE(state.addressText(), shown);
        QTRY_VERIFY_WITH_TIMEOUT(pin.count() >= 1, 10000);
        // The PIN must be exactly six digits.
        QVERIFY2(QRegularExpression(u"^\\d{6}$"_qs).match(state.pin()).hasMatch(),
                 qPrintable(state.pin()));
        QVERIFY(state.errorString().isEmpty());
        QCOMPARE(state.problem(), ReceiverViewState::Problem::None);
        QTRY_VERIFY(state.isConnected());
        QTRY_VERIFY(beacons->hasPendingDatagrams());
        const Json beacon = Json::parse(beacons->receiveDatagram().data().toStdString());
        QCOMPARE(QString::fromStdString(beacon["id"].get<std::string>()),
                 beaconHost + u':' + QString::number(state.server()->port()));
    }

    // A listener already on the port, bound to AnyIPv4, makes the screen's server fail to start.
    // The screen then gives one error naming the port, reports PortInUse, keeps the placeholder
    // PIN, leaves the session Idle, has no server and sends no beacon.
    void serverThatCannotStartSaysWhy()
    {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::AnyIPv4, 0));
        auto s = settings();
        s.server.port = occupant.serverPort();
        ReceiverViewState state(s);
        QSignalSpy error(&state, &ReceiverViewState::errorStringChanged);
        state.start();
        QTRY_COMPARE(error.count(), 1);
        QVERIFY2(state.errorString().contains(u"başlatılamadı"), qPrintable(state.errorString()));
        QVERIFY(state.errorString().contains(QString::number(occupant.serverPort())));
        QCOMPARE(state.problem(), ReceiverViewState::Problem::PortInUse);
        QCOMPARE(state.pin(), QStringLiteral("------"));
        QCOMPARE(state.session()->state(), ReceiverSession::State::Idle);
        QVERIFY(!state.server());
        QVERIFY(!beacons->hasPendingDatagrams());
    }

    void pinMessagesAndRegenerate()
    {
        ReceiverViewState idle(settings());
        idle.regeneratePin(); // no connection yet: nothing happens
        QVERIFY(
            waitFor(idle.handleReceiverMessage(u"{\"type\":\"pin\",\"pin\":\"012345\"}"_qs), 1s));
        QCOMPARE(idle.pin(), QStringLiteral("012345"));
        // A pin message without a pin puts the placeholder back.
        QVERIFY(waitFor(idle.handleReceiverMessage(u"{\"type\":\"pin\"}"_qs), 1s));
        QCOMPARE(idle.pin(), QStringLiteral("------"));
        // Garbage and unknown types change nothing.
        QVERIFY(waitFor(idle.handleReceiverMessage(u"not json"_qs), 1s));
        // An error message with a reason is an unknown case here and leaves the pin as it is.
        QVERIFY(
            waitFor(idle.handleReceiverMessage(u"{\"type\":\"error\",\"reason\":\"x\"}"_qs), 1s));
        QCOMPARE(idle.pin(), QStringLiteral("------"));

        auto state = started();
        QVERIFY(state);
        const QString first = state->pin();
        QSignalSpy pin(state.get(), &ReceiverViewState::pinChanged);
        // Once connected, one call gives exactly one pinChanged and a different PIN.
        state->regeneratePin();
        QTRY_COMPARE(pin.count(), 1);
        QVERIFY(state->pin() != first);
    }

    void aSenderStreamsAndLeaves()
    {
        auto state = started();
        QVERIFY(state);
        // Checks that the tile model's row signals and indexes stay consistent while tiles come
        // and go during the case.
        QAbstractItemModelTester tester(state->tiles(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto sender = pairedSender(*state);
        QVERIFY(sender);

        // The offer has no "from": the server fills in the sender's id, which is "s1" for the
        // first paired sender, as the tile lookup below shows.
        sender->send(SignalMessage(QStringLiteral("offer"),
                                   {.payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}}));
        const auto answer = sender->next();
        QVERIFY(answer);
        QCOMPARE(answer->type(), QStringLiteral("answer"));
        // The recording engine always answers with this fixed SDP.
        QCOMPARE(QString::fromStdString(answer->payload()->dump()),
                 QStringLiteral(R"({"sdp":"v=0 fake answer","type":"answer"})"));
        QCOMPARE(state->tiles()->rowCount(), 1);
        QVERIFY(state->streaming());
        QCOMPARE(state->badgeText(), QStringLiteral("1 Kaynak Yayında"));
        ActiveStreamTile *tile = state->tiles()->tile(QStringLiteral("s1"));
        QVERIFY(tile);
        QCOMPARE(tile->label(), QStringLiteral("Kaynak (s1)"));
        // A new tile starts at 180 percent volume.
        QCOMPARE(tile->volumePercent(), 180);

        // The receiver's candidates go to the sender, in the payload's fixed member order.
        engine->lastPeerConnection->onIceCandidate(
            {QStringLiteral("candidate:1 1 UDP 1 10.0.0.5 5000 typ host"), QStringLiteral("0"), 0});
        const auto ice = sender->next();
        QVERIFY(ice && ice->type() == QLatin1String("ice"));
        QCOMPARE(QString::fromStdString(ice->payload()->dump()),
                 QStringLiteral(R"({"candidate":"candidate:1 1 UDP 1 10.0.0.5 5000 typ host",)"
                                R"("sdpMid":"0","sdpMLineIndex":0})"));

        // The sender's candidates reach the connection.
        sender->send(SignalMessage(
            QStringLiteral("ice"),
            {.payload =
                 Json{{"candidate", "candidate:2"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}));
        // The engine logs the candidate as candidate|sdpMid|sdpMLineIndex. QTRY is needed because
        // the message crosses the server first.
        QTRY_COMPARE(countIn(QStringLiteral("addCandidate candidate:2|0|0")), 1);

        // The remote stream shows, with its sound at the tile's volume.
        auto stream = engine->stream(QStringLiteral("remote"));
        // The audio track a1 is added before the stream is reported, so the tile finds it when the
        // stream arrives.
        QVERIFY(waitFor(stream->addTrack(engine->track(u"a1"_qs, u"audio"_qs)), 1s));
        // Clearing the log makes the counts below reflect only this report.
        engine->log.clear();
        engine->lastPeerConnection->onAddStream(stream);
        // The renderer gets the stream as soon as it is reported, but the volume reaches the track
        // later, hence the QTRY. Worked value: 180 percent becomes a volume of 1.8.
        QCOMPARE(tile->renderer()->srcObject(), stream);
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses %180"));
        QTRY_COMPARE(countIn(QStringLiteral("track.setVolume a1 1.8")), 1);
        QVERIFY(stream->getAudioTracks().front()->enabled());

        // Reported again (a later track) after the user muted: the tile stays silent.
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        engine->log.clear();
        // The same stream reported again must not undo the mute: volume 0 is applied again and the
        // track stays disabled.
        engine->lastPeerConnection->onAddStream(stream);
        QTRY_COMPARE(countIn(QStringLiteral("track.setVolume a1 0")), 1);
        QVERIFY(!stream->getAudioTracks().front()->enabled());
        QCOMPARE(tile->audioStateText(), QStringLiteral("Sessiz"));

        // The sender goes: its tile goes, and its connection and renderer are released.
        engine->log.clear();
        // Destroying the peer closes its socket, and the server reports that the sender left. Its
        // tile goes, and its connection and renderer are each disposed exactly once.
        sender.reset();
        QTRY_COMPARE(state->tiles()->rowCount(), 0);
        QVERIFY(!state->streaming());
        QTRY_COMPARE(countIn(QStringLiteral("renderer.dispose")), 1);
        QCOMPARE(countIn(QStringLiteral("pc.dispose")), 1);
    }

    void candidatesHeldWhileTheOfferIsAnswered()
    {
        ReceiverViewState state(settings());
        // Parks connection creation until gate.open(). pendingConnections counts what is parked,
        // and the offer task is kept unfinished meanwhile.
        engine->holdConnections = true;
        auto offer = state.handleReceiverMessage(offerText(u"s1"_qs));
        QCOMPARE(engine->pendingConnections, 1);
        // These s1 candidates arrive while its offer is parked, so they must be queued rather than
        // added to a connection that does not exist yet.
        QVERIFY(waitFor(state.handleReceiverMessage(iceText(u"s1"_qs, u"candidate:a"_qs)), 1s));
        QVERIFY(waitFor(state.handleReceiverMessage(iceText(u"s1"_qs, u"candidate:b"_qs)), 1s));
        // A sender with no offer under way has nobody to hold for.
        QVERIFY(waitFor(state.handleReceiverMessage(iceText(u"s3"_qs, u"candidate:c"_qs)), 1s));
        QCOMPARE(state.tiles()->rowCount(), 0);

        engine->gate.open();
        QVERIFY(waitFor(std::move(offer), 1s));
        QCOMPARE(state.tiles()->rowCount(), 1);
        const QStringList log = engine->log;
        // indexOf gives -1 when an entry is missing. With answered >= 0 and answered < a < b, the
        // check proves both candidates were added, in order, after the local description was set.
        const int answered = int(log.indexOf(QRegularExpression(u"setLocalDescription .*"_qs)));
        const int a = int(log.indexOf(u"addCandidate candidate:a|0|0"_qs));
        const int b = int(log.indexOf(u"addCandidate candidate:b|0|0"_qs));
        QVERIFY2(answered >= 0 && answered < a && a < b, qPrintable(log.join(u'\n')));
        // s3's candidate was dropped, not queued.
        QCOMPARE(log.filter(u"candidate:c"_qs).size(), 0);

        // Later candidates go straight in.
        QVERIFY(waitFor(state.handleReceiverMessage(iceText(u"s1"_qs, u"candidate:d"_qs)), 1s));
        // No wait is needed here because the offer has finished and the candidate goes straight
        // in.
        QCOMPARE(countIn(u"addCandidate candidate:d|0|0"_qs), 1);
    }

    void aSenderLeavingDuringItsOfferGetsNoTile()
    {
        ReceiverViewState state(settings());
        // s1 leaves while its offer is parked. When the gate opens, the finished offer must make
        // no tile, must release what it built, and must never add the held candidate.
        engine->holdConnections = true;
        auto offer = state.handleReceiverMessage(offerText(u"s1"_qs));
        QVERIFY(waitFor(state.handleReceiverMessage(iceText(u"s1"_qs, u"candidate:a"_qs)), 1s));
        QVERIFY(waitFor(
            state.handleReceiverMessage(SignalMessage(u"left"_qs, {.from = u"s1"_qs}).toString()),
            1s));
        engine->gate.open();
        QVERIFY(waitFor(std::move(offer), 1s));
        QCOMPARE(state.tiles()->rowCount(), 0);
        QTRY_COMPARE(countIn(u"renderer.dispose"_qs), 1);
        QCOMPARE(countIn(u"pc.dispose"_qs), 1);
        QCOMPARE(engine->log.filter(u"candidate:a"_qs).size(), 0);
    }

    void aSecondOfferReplacesTheTileInPlace()
    {
        ReceiverViewState state(settings());
        QAbstractItemModelTester tester(state.tiles(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s2"_qs)), 1s));
        // A QPointer turns null when the old tile is deleted. The deletion can come on a later
        // turn of the loop, hence QTRY_VERIFY below.
        QPointer<ActiveStreamTile> first = state.tiles()->tile(u"s1"_qs);
        engine->log.clear();
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        // The new s1 tile keeps its row, so the order stays s1, s2.
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s1"_qs, u"s2"_qs}));
        QVERIFY(state.tiles()->tile(u"s1"_qs) != first);
        // The replaced tile is released, once.
        QTRY_VERIFY(!first);
        // Only the replaced tile's connection and renderer are disposed; s2's are untouched.
        QCOMPARE(countIn(u"pc.dispose"_qs), 1);
        QCOMPARE(countIn(u"renderer.dispose"_qs), 1);
        QCOMPARE(state.badgeText(), QStringLiteral("2 Kaynak Yayında"));
    }

    // A sender whose media died: its tile says so at once (instead of freezing on its last
    // frame), lets go of its connection, keeps its slot for a while, and then goes.
    void aTileWhoseMediaDiedShowsItThenGoes()
    {
        auto settings = this->settings();
        // Cuts the lost-tile wait to 300 ms so the case finishes quickly.
        settings.lostTileTimeout = 300ms;
        ReceiverViewState state(settings);
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s2"_qs)), 1s));
        QPointer<ActiveStreamTile> tile = state.tiles()->tile(u"s1"_qs);
        QVERIFY(tile && !tile->pictureLost());
        QSignalSpy lost(tile.data(), &ActiveStreamTile::pictureLostChanged);
        auto pc = engine->connections.front();
        engine->log.clear();

        // A connected-then-failed state marks the tile lost at once: the spy holds one signal
        // right after the call.
        pc->fireConnectionState(u"connected"_qs);
        pc->fireConnectionState(u"failed"_qs);
        QCOMPARE(lost.size(), 1);
        QVERIFY(tile->pictureLost());
        QTRY_COMPARE(countIn(u"pc.dispose"_qs), 1); // its pipeline goes at once
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s1"_qs, u"s2"_qs}));

        // After the timeout only s2 is left, and by then s1's renderer has been disposed once.
        QTRY_COMPARE(state.tiles()->senderIds(), QStringList({u"s2"_qs}));
        QTRY_VERIFY(!tile);
        QCOMPARE(countIn(u"renderer.dispose"_qs), 1);
        QVERIFY(!state.tiles()->tile(u"s2"_qs)->pictureLost());
    }

    // The sender comes back with a new offer before that: the new tile takes the slot and stays.
    void aNewOfferReplacesALostTile()
    {
        auto settings = this->settings();
        settings.lostTileTimeout = 300ms;
        ReceiverViewState state(settings);
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s2"_qs)), 1s));
        // A media error marks the tile lost in the same way as a failed connection state.
        engine->connections.front()->fireMediaError(u"pipewiresrc0: stream ended"_qs);
        QVERIFY(state.tiles()->tile(u"s1"_qs)->pictureLost());
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        // Waits twice the timeout, to show the old lost-tile timer does not remove the new tile.
        QTest::qWait(600);
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s1"_qs, u"s2"_qs}));
        QVERIFY(!state.tiles()->tile(u"s1"_qs)->pictureLost());
    }

    // A sender that offers again and again while its offer is being answered: each newer offer
    // releases the older one, so one connection at most is ever set up for it, and one tile
    // remains.
    void anOfferFloodBuildsOneConnection()
    {
        ReceiverViewState state(settings());
        // In suspending mode each engine step waits for a later turn of the loop. onSuspend is
        // called at each step that waits, and at every setRemoteDescription it records the highest
        // number of connections not yet closed.
        engine->suspending = true;
        int openAtOnce = 0;
        engine->onSuspend = [&](const QString &operation) {
            if (operation != u"setRemoteDescription"_qs)
                return;
            int open = 0;
            for (const auto &pc : engine->connections)
                open += !pc->closed;
            openAtOnce = std::max(openAtOnce, open);
        };
        std::vector<QCoro::Task<>> offers;
        // Six offers from s1, with one turn of the loop between them, so each can get partway
        // through before the next arrives.
        for (int i = 0; i < 6; ++i) {
            offers.push_back(state.handleReceiverMessage(offerText(u"s1"_qs)));
            QCoreApplication::processEvents(); // one turn of the loop between two offers
        }
        for (auto &offer : offers)
            QVERIFY(waitFor(std::move(offer), 5s));
        QTRY_COMPARE(engine->waiting, 0);
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s1"_qs}));
        // At most one connection was open at any setRemoteDescription, and only one answer was
        // ever created.
        QCOMPARE(openAtOnce, 1);
        QCOMPARE(int(engine->log.filter(u"createAnswer"_qs).size()), 1);
        int open = 0;
        for (const auto &pc : engine->connections)
            open += !pc->closed;
        QCOMPARE(open, 1);
    }

    void aFailedOfferLeavesNothingBehind()
    {
        ReceiverViewState state(settings());
        // Makes setRemoteDescription fail. The half-built connection and renderer must each be
        // disposed once, and no tile may appear.
        engine->failing << QStringLiteral("setRemoteDescription");
        QVERIFY(waitFor(state.handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        QCOMPARE(state.tiles()->rowCount(), 0);
        QTRY_COMPARE(countIn(u"renderer.dispose"_qs), 1);
        QCOMPARE(countIn(u"pc.dispose"_qs), 1);

        // A payload that is not an object makes nothing at all.
        engine->log.clear();
        // A string payload is rejected before the engine is touched, so its log stays empty.
        QVERIFY(waitFor(state.handleReceiverMessage(
                            u"{\"type\":\"offer\",\"from\":\"s2\",\"payload\":\"x\"}"_qs),
                        1s));
        QVERIFY(engine->log.isEmpty());
        QCOMPARE(state.tiles()->rowCount(), 0);
    }

    // The receiver says when it will not answer an offer, to that sender only: otherwise the
    // sender waits for ever. An offer replaced by a newer one is no refusal.
    void aRefusedOfferIsToldToItsSender()
    {
        auto state = started();
        QVERIFY(state);
        // The first paired sender becomes s1 and the second s2, as the final tile check shows.
        auto first = pairedSender(*state, QStringLiteral("Laptop"));
        auto second = pairedSender(*state, QStringLiteral("Masaustu"));
        QVERIFY(first && second);
        // The exact refusal text the failing sender must receive.
        const QString refused =
            QStringLiteral(R"({"type":"error","from":"receiver","reason":"offer-refused"})");
        const SignalMessage offer(QStringLiteral("offer"),
                                  {.payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}});

        engine->failing << QStringLiteral("setRemoteDescription");
        first->send(offer);
        const auto error = first->next();
        QVERIFY(error);
        QCOMPARE(error->toString(), refused);
        // Raw text is used so the payload can be a string, which is also refused.
        first->sendText(QStringLiteral(R"({"type":"offer","payload":"x"})"));
        QCOMPARE(first->next()->toString(), refused);
        // Within 300 ms the other sender receives nothing, and the refused sender stays connected.
        QCOMPARE(second->next(300), std::nullopt);
        QVERIFY(!first->closed);
        QCOMPARE(state->tiles()->rowCount(), 0);

        // Two offers in a row: the first one's connection is dropped, the second one answered.
        engine->failing.clear();
        // Both offers from the second sender are parked. pendingConnections reaching 2 shows both
        // started. After the gate opens, exactly one answer and no refusal come back.
        engine->holdConnections = true;
        second->send(offer);
        QTRY_COMPARE(engine->pendingConnections, 1);
        second->send(offer);
        QTRY_COMPARE(engine->pendingConnections, 2);
        engine->gate.open();
        QCOMPARE(second->nextType(), QStringLiteral("answer"));
        QCOMPARE(second->next(300), std::nullopt);
        QCOMPARE(state->tiles()->senderIds(), QStringList{u"s2"_qs});
    }

    // A sender that comes back gets its place, volume and mute again, recognised by the key of
    // what admitted it; a sender that merely declares the same name (every browser is
    // "WebBrowser") starts afresh, and so does one that joined without a key.
    void aReturningSenderIsKnownByItsKeyNotItsName()
    {
        ReceiverViewState state(settings());
        // Sends a "joined" from the given id under the shared name "WebBrowser", with a "key"
        // payload only when a key is given, then an offer from that id. It is true only if both
        // steps finish within 1 s each.
        auto joined = [&](const QString &from, const QString &key) {
            std::optional<Json> payload;
            if (!key.isEmpty())
                payload = Json{{"key", key.toStdString()}};
            return waitFor(state.handleReceiverMessage(
                               SignalMessage(
                                   u"joined"_qs,
                                   {.from = from, .name = u"WebBrowser"_qs, .payload = payload})
                                   .toString()),
                           1s) &&
                   waitFor(state.handleReceiverMessage(offerText(from)), 1s);
        };
        // Three distinct 32-character keys, each one letter repeated.
        const QString keyA(32, u'a'), keyB(32, u'b'), keyC(32, u'c');
        QVERIFY(joined(u"s1"_qs, keyA));
        QVERIFY(joined(u"s2"_qs, keyB));
        ActiveStreamTile *tile = state.tiles()->tile(u"s1"_qs);
        // A volume of 0.5 shows as 50 percent when s1 returns as s5 below.
        QVERIFY(waitFor(tile->setVolume(0.5), 1s));
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        QVERIFY(waitFor(
            state.handleReceiverMessage(SignalMessage(u"left"_qs, {.from = u"s1"_qs}).toString()),
            1s));

        QVERIFY(joined(u"s3"_qs, keyC));
        QVERIFY(joined(u"s4"_qs, QString()));
        // s1's tile is gone, and s3 (new key) and s4 (no key) are added after s2 with default
        // volume and sound.
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s2"_qs, u"s3"_qs, u"s4"_qs}));
        for (const QString &id : {u"s3"_qs, u"s4"_qs}) {
            QCOMPARE(state.tiles()->tile(id)->volumePercent(), 180);
            QVERIFY(!state.tiles()->tile(id)->muted());
        }

        // s5 joins with s1's key: it takes s1's first place, with volume 50 and muted.
        QVERIFY(joined(u"s5"_qs, keyA));
        QCOMPARE(state.tiles()->senderIds(), QStringList({u"s5"_qs, u"s2"_qs, u"s3"_qs, u"s4"_qs}));
        QCOMPARE(state.tiles()->tile(u"s5"_qs)->volumePercent(), 50);
        QVERIFY(state.tiles()->tile(u"s5"_qs)->muted());
    }

    void theConnectionEndingReleasesTheTiles()
    {
        auto state = started();
        QVERIFY(state);
        QVERIFY(waitFor(state->handleReceiverMessage(offerText(u"s1"_qs)), 1s));
        QVERIFY(waitFor(state->handleReceiverMessage(offerText(u"s2"_qs)), 1s));
        engine->log.clear();
        // Stopping the server ends the session. Both tiles go, both pairs of connection and
        // renderer are disposed, and the close reason is ServerClosed.
        state->server()->stop();
        QTRY_COMPARE(state->tiles()->rowCount(), 0);
        QTRY_COMPARE(countIn(u"renderer.dispose"_qs), 2);
        QCOMPARE(countIn(u"pc.dispose"_qs), 2);
        QVERIFY(!state->isConnected());
        QCOMPARE(state->session()->closeReason(), ReceiverSession::Reason::ServerClosed);
    }

    void trustedDevicesListAndRemoval()
    {
        auto state = started();
        QVERIFY(state);
        // Checks the trusted-devices model stays consistent as rows are reset and removed.
        QAbstractItemModelTester tester(state->trustedDevices(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Nothing has been stored yet, so the list is empty.
        state->refreshTrustedDevices();
        QCOMPARE(state->trustedDevices()->rowCount(), 0);

        // A join with no name is listed under "Cihaz". The subtitle shows "Token: " plus up to ten
        // characters of the id and "...". For example, "tok-0123456789abcdef" shows as
        // "tok-012345...", and the short "s2" as "s2...".
        QVERIFY(waitFor(state->handleReceiverMessage(
                            SignalMessage(u"joined"_qs, {.from = u"s2"_qs}).toString()),
                        1s));
        QVERIFY(waitFor(state->handleReceiverMessage(
                            SignalMessage(u"joined"_qs, {.from = u"tok-0123456789abcdef"_qs,
                                                         .name = u"Ofis PC"_qs})
                                .toString()),
                        1s));
        // The list is read from storage only on refresh, so the two joins appear only now.
        state->refreshTrustedDevices();
        auto *model = state->trustedDevices();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0), TrustedDevicesModel::NameRole), u"Cihaz"_qs);
        QCOMPARE(model->data(model->index(0), TrustedDevicesModel::SubtitleRole),
                 u"Token: s2..."_qs);
        QCOMPARE(model->data(model->index(1), TrustedDevicesModel::NameRole), u"Ofis PC"_qs);
        QCOMPARE(model->data(model->index(1), TrustedDevicesModel::SubtitleRole),
                 u"Token: tok-012345..."_qs);

        // Rows shift up after a removal, so index 0 a second time removes the remaining entry.
        state->revokeTrustedDevice(0);
        QCOMPARE(model->rowCount(), 1);
        state->revokeTrustedDevice(0);
        QCOMPARE(model->rowCount(), 0); // the dialog then reads "Henüz kayıtlı ..."
    }

    void revokingStopsTheLiveToken()
    {
        auto state = started();
        QVERIFY(state);
        QString token;
        auto sender = pairedSender(*state, QStringLiteral("Laptop"), &token);
        QVERIFY(sender);
        // Tokens handed out on pairing start with "tok-".
        QVERIFY(token.startsWith(u"tok-"));
        // The comma expression refreshes before each check, so QTRY keeps re-reading storage until
        // the entry shows up.
        QTRY_VERIFY((state->refreshTrustedDevices(), state->trustedDevices()->rowCount() == 1));
        sender.reset();

        // The token still admits, as the same sender under a new id...
        auto again = std::make_unique<SignalPeer>(
            SignalPeer::url(state->server()->port(), QStringLiteral("sender")));
        QVERIFY(!again->readSalt().isEmpty());
        again->send(SignalMessage(u"trust"_qs, {.payload = Json{{"token", token.toStdString()}}}));
        QCOMPARE(again->nextType(), QStringLiteral("paired"));
        again.reset();
        // The admitted connection gets its own entry, so there are now two rows.
        QTRY_VERIFY((state->refreshTrustedDevices(), state->trustedDevices()->rowCount() == 2));

        // ...until the user removes it: removing either id's entry ends the token.
        state->revokeTrustedDevice(1);
        // After row 1 is revoked, the same token is refused with "bad-token".
        auto refused = std::make_unique<SignalPeer>(
            SignalPeer::url(state->server()->port(), QStringLiteral("sender")));
        QVERIFY(!refused->readSalt().isEmpty());
        refused->send(
            SignalMessage(u"trust"_qs, {.payload = Json{{"token", token.toStdString()}}}));
        const auto error = refused->next();
        QVERIFY(error && error->type() == QLatin1String("error"));
        QCOMPARE(error->reason(), std::optional<QString>(u"bad-token"_qs));
    }

    void anEntryOfAnEarlierRunLeavesTheLiveTokenAlone()
    {
        {
            // Stores an s1 entry named "Eski" before the screen starts. The scope closes that
            // store before the screen opens its own.
            TrustStore earlier;
            QVERIFY(earlier.open());
            earlier.addTrustedDevice(u"s1"_qs, u"Eski"_qs);
        }
        auto state = started();
        QVERIFY(state);
        state->refreshTrustedDevices(); // the dialog shows the old entry...
        QString token;
        auto sender = pairedSender(*state, QStringLiteral("Yeni"), &token); // ...then s1 pairs
        QVERIFY(sender);
        sender.reset();
        // Opens the store fresh at each call and gives an empty list if it cannot be opened.
        auto stored = [] {
            TrustStore store;
            return store.open() ? store.getTrustedDevices() : QList<TrustStore::TrustedDevice>{};
        };
        // Storage holds one entry, named "Yeni": the new pairing replaced the earlier s1 entry.
        QTRY_VERIFY(stored().size() == 1 && stored().first().value(u"name") == u"Yeni"_qs);

        // The model has not been refreshed since the pairing, so row 0 still shows the stale
        // "Eski".
        QCOMPARE(state->trustedDevices()->data(state->trustedDevices()->index(0),
                                               TrustedDevicesModel::NameRole),
                 u"Eski"_qs);
        state->revokeTrustedDevice(0); // the stale row of the earlier run

        // Removing the stale row did not end the token: a new connection presenting it is still
        // paired.
        auto again = std::make_unique<SignalPeer>(
            SignalPeer::url(state->server()->port(), QStringLiteral("sender")));
        QVERIFY(!again->readSalt().isEmpty());
        again->send(SignalMessage(u"trust"_qs, {.payload = Json{{"token", token.toStdString()}}}));
        QCOMPARE(again->nextType(), QStringLiteral("paired"));
    }

    void disposingTellsSendersAndReleasesTiles()
    {
        auto state = started();
        QVERIFY(state);
        auto sender = pairedSender(*state);
        QVERIFY(sender);
        sender->send(SignalMessage(QStringLiteral("offer"),
                                   {.payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}}));
        QCOMPARE(sender->nextType(), QStringLiteral("answer"));
        engine->log.clear();
        // Destroying the screen tells the connected sender "receiver-gone", disposes the tile's
        // connection and renderer once each, and the socket then closes.
        state.reset();
        const auto gone = sender->next();
        QVERIFY(gone && gone->type() == QLatin1String("error"));
        QCOMPARE(gone->reason(), std::optional<QString>(u"receiver-gone"_qs));
        QTRY_COMPARE(countIn(u"renderer.dispose"_qs), 1);
        QCOMPARE(countIn(u"pc.dispose"_qs), 1);
        QVERIFY(sender->waitClosed());
    }
};

// Runs the cases with a core application only, so no window system is needed. The moc include
// follows because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(ReceiverViewTest)
#include "tst_receiver_view.moc"
