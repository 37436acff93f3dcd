// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// WebRtcManager's own logic against a recording engine: what it asks the engine for, in which//
// WebRtcManager's own logic against a recording engine: what it asks the engine for, in which
// order, and how it treats malformed payloads, engine failures and remote track events.
#include "core/webrtc/webrtc_manager.h"
#include "fake_engine.h"
#include "support/coro_wait.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using glimmora::Json;

using namespace std::chrono_literals;

namespace {

const Json offer = {{"sdp", "v=0 remote offer"}, {"type", "offer"}};

// Runs a manager's coroutine to the end; the fake engine never suspends.
template <typename T> T run(QCoro::Task<T> &&task)
{
    // T must be default-constructible, because value is filled in through the pointer only when
    // the task finishes within 5s. A timeout raises runtime_error rather than WebRtcError, so
    // throws() does not count a hang as an expected failure, and the hang fails the test.
    T value{};
    if (!waitFor(std::move(task), 5s, &value))
        throw std::runtime_error("task did not finish");
    return value;
}

// This overload is for tasks with no result, such as dispose() and addCandidate(). It has the same
// 5s limit and the same runtime_error on a timeout.
void run(QCoro::Task<> &&task)
{
    if (!waitFor(std::move(task), 5s))
        throw std::runtime_error("task did not finish");
}

// Only rtc::WebRtcError counts as the expected failure. Any other exception escapes, so an
// unrelated error or a timed-out run fails the test instead of passing as a throw.
bool throws(std::function<void()> f)
{
    try {
        f();
    } catch (const rtc::WebRtcError &) {
        return true;
    }
    return false;
}

// A receiving manager with its callbacks recorded.
struct Receiver
{
    // engine is declared before manager, so it is constructed first and destroyed last. The
    // manager keeps its address for its whole life.
    FakeEngine engine;
    WebRtcManager manager{nullptr, &engine};
    std::vector<rtc::RTCIceCandidate> candidates;
    std::vector<rtc::MediaStreamPtr> streams;

    // Runs handleOffer to the end and records each local candidate and each handed-on stream in
    // the vectors. Engine and validation failures surface here as WebRtcError.
    rtc::RTCSessionDescription answer(const Json &payload = offer)
    {
        return run(manager.handleOffer(
            payload, [this](const rtc::RTCIceCandidate &c) { candidates.push_back(c); },
            [this](const rtc::MediaStreamPtr &s) { streams.push_back(s); }));
    }

    // This is the connection the engine made most recently. It is only valid once handleOffer has
    // got past createPeerConnection.
    FakePeerConnection &pc() { return *engine.lastPeerConnection; }

    // An empty `with` means the track arrives without a stream. processEvents lets the manager
    // finish whatever it queued in reaction, such as making a stream or adding the track, before
    // the test inspects the results.
    void fireTrack(rtc::MediaStreamTrackPtr track, std::vector<rtc::MediaStreamPtr> with = {})
    {
        pc().onTrack(rtc::RTCTrackEvent{std::move(track), std::move(with), nullptr});
        QCoreApplication::processEvents();
    }
};

// The steps of handleOffer, each a wait on the engine, in order.
const QStringList offerSteps = {
    QStringLiteral("createPeerConnection"), QStringLiteral("setRemoteDescription"),
    QStringLiteral("createAnswer"), QStringLiteral("setLocalDescription")};

// A manager on an engine whose operations really wait, with a hook to act while one of them
// waits. The manager may be destroyed by the test; its callbacks record what still arrives.
struct Interleaving
{
    Interleaving()
    {
        // With suspending set, each engine operation really waits, so onSuspend runs while the
        // manager's coroutine is parked at that operation.
        engine.suspending = true;
        engine.onSuspend = [this](const QString &operation) {
            // The hook fires once, on the first suspension named by `when`; acted blocks every
            // later match. While `when` is empty it never matches, so the fixture only interferes
            // after at().
            if (operation != when || acted)
                return;
            acted = true;
            if (destroy)
                manager.reset();
            else
                disposing.emplace(manager->dispose());
        };
    }

    // The engine dies with the fixture: nothing may still be waiting on it then.
    ~Interleaving()
    {
        // The hook is cleared first so that the final dispose cannot start another disposal or a
        // reset. A surviving manager's disposal is awaited because engine is destroyed after
        // manager and must have nothing parked on it.
        engine.onSuspend = nullptr;
        if (manager)
            waitFor(manager->dispose(), 5s);
    }

    // The callbacks have the same shape as Receiver's, but candidates only bump a counter. After
    // an interruption the tests require callbacks to be 0 and streams to be empty.
    QCoro::Task<rtc::RTCSessionDescription> handleOffer()
    {
        return manager->handleOffer(
            offer, [this](const rtc::RTCIceCandidate &) { ++callbacks; },
            [this](const rtc::MediaStreamPtr &s) { streams.push_back(s); });
    }

    // While `operation` waits: dispose (and keep the disposal to wait for) or destroy.
    void at(const QString &operation, bool destroyManager)
    {
        when = operation;
        destroy = destroyManager;
    }

    // Every connection ever made is closed and released.
    bool nothingRunning() const
    {
        // Every connection the engine ever created is checked, not only the last one, so a
        // connection made during an interrupted step counts as well. With no connections the
        // result is true.
        for (const auto &pc : engine.connections) {
            if (!pc->closed || !pc->disposed)
                return false;
        }
        return true;
    }

    FakeEngine engine;
    // The manager is held by unique_ptr so the hook can destroy it mid-operation with reset(),
    // while engine stays alive.
    std::unique_ptr<WebRtcManager> manager = std::make_unique<WebRtcManager>(nullptr, &engine);
    QString when;
    bool destroy = false;
    bool acted = false;
    // This holds the dispose task started inside the hook, which cannot await it there; the test
    // waits for it afterwards.
    std::optional<QCoro::Task<>> disposing;
    int callbacks = 0;
    std::vector<rtc::MediaStreamPtr> streams;
};

} // namespace

class WebRtcManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected log fixes both the order of the four engine calls and their arguments: the
    // configured STUN server, unified-plan semantics, an answer asking to receive audio and video,
    // and the engine's fake answer set as the local description.
    void answersAnOfferStepByStep()
    {
        Receiver r;
        const auto answer = r.answer();
        QCOMPARE(answer.sdp, r.engine.answerSdp);
        QCOMPARE(answer.type, QStringLiteral("answer"));
        QCOMPARE(
            r.engine.log,
            QStringList({
                QStringLiteral("createPeerConnection [stun:stun.test.invalid:3478] "
                               "unified-plan {}"),
                QStringLiteral("setRemoteDescription offer v=0 remote offer"),
                QStringLiteral(R"(createAnswer {"offerToReceiveAudio":1,"offerToReceiveVideo":1})"),
                QStringLiteral("setLocalDescription answer v=0 fake answer"),
            }));
        // After a successful answer the manager keeps exactly the connection the engine made.
        QCOMPARE(r.manager.peerConnection(), r.engine.lastPeerConnection);
    }

    void withoutStunServerTheConfigurationHasNoIceServer()
    {
        Receiver r;
        // With stunServer cleared, the configuration carries no ICE server entry at all rather
        // than an empty one, while the semantics stay unified-plan.
        r.engine.mutableOptions().stunServer.clear();
        r.answer();
        QVERIFY(r.pc().configuration.iceServers.empty());
        QCOMPARE(r.pc().configuration.sdpSemantics, QStringLiteral("unified-plan"));
    }

    // Each row gives sdp or type the wrong JSON type, or is not an object at all. The offer must
    // fail after the connection is made but before any description is set.
    void malformedOfferFailsBeforeAnyDescription_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("sdp is a number") << QByteArray(R"({"sdp":5,"type":"offer"})");
        QTest::newRow("type is a boolean") << QByteArray(R"({"sdp":"v=0","type":true})");
        QTest::newRow("sdp is an object") << QByteArray(R"({"sdp":{},"type":"offer"})");
        QTest::newRow("payload is a list") << QByteArray(R"(["v=0","offer"])");
    }

    void malformedOfferFailsBeforeAnyDescription()
    {
        QFETCH(QByteArray, payload);
        Receiver r;
        QVERIFY(throws([&] { r.answer(Json::parse(payload.toStdString())); }));
        // A log of exactly one entry shows that validation runs after createPeerConnection and
        // before setRemoteDescription.
        QCOMPARE(r.engine.log.size(), 1); // only the connection was made
        QVERIFY(r.engine.log.first().startsWith(QLatin1String("createPeerConnection")));
        // The failure does not tear the connection down; only dispose() releases it.
        QVERIFY(r.manager.peerConnection()); // and it stays until dispose
        run(r.manager.dispose());
        QVERIFY(!r.manager.peerConnection());
    }

    void absentOrNullMembersAreEmpty()
    {
        Receiver r;
        // The null sdp and the missing type are both read as empty strings. That is why the logged
        // line ends in two spaces: one before each empty field.
        r.answer(Json{{"sdp", nullptr}});
        QCOMPARE(r.engine.log.at(1), QStringLiteral("setRemoteDescription  "));
    }

    // connectionStored says whether the manager still holds a connection after the failure. When
    // createPeerConnection itself fails there is nothing to hold; when any later step fails, the
    // connection made earlier stays.
    void engineFailuresReachTheCaller_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("connectionStored");
        QTest::newRow("connection") << QStringLiteral("createPeerConnection") << false;
        QTest::newRow("remote description") << QStringLiteral("setRemoteDescription") << true;
        QTest::newRow("answer") << QStringLiteral("createAnswer") << true;
        QTest::newRow("local description") << QStringLiteral("setLocalDescription") << true;
    }

    void engineFailuresReachTheCaller()
    {
        QFETCH(QString, operation);
        QFETCH(bool, connectionStored);
        Receiver r;
        r.engine.failing << operation;
        QVERIFY(throws([&] { r.answer(); }));
        // The failing operation is the last log entry, so no later step ran after it.
        QVERIFY(r.engine.log.last().startsWith(operation));
        QCOMPARE(bool(r.manager.peerConnection()), connectionStored);
    }

    void localCandidatesGoToTheCallback()
    {
        Receiver r;
        r.answer();
        // A candidate raised by the connection goes straight to the handleOffer callback, with its
        // sdpMid unchanged.
        r.pc().onIceCandidate(rtc::RTCIceCandidate{
            QStringLiteral("candidate:1 1 UDP 1 1.2.3.4 5 typ host"), QStringLiteral("0"), 0});
        QCOMPARE(r.candidates.size(), size_t(1));
        QCOMPARE(r.candidates[0].sdpMid, QStringLiteral("0"));
    }

    // A track without a stream makes the manager create a local stream named remote_stream_
    // followed by at least 13 digits. The manager adds and enables the track, then hands the
    // stream on. The second stream-less track reuses that stream, which the single
    // createLocalMediaStream entry confirms.
    void trackWithoutStreamGetsOneMadeAndReused()
    {
        Receiver r;
        r.answer();
        auto audio = r.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        auto video = r.engine.track(QStringLiteral("v1"), QStringLiteral("video"));
        r.fireTrack(video);
        QCOMPARE(r.streams.size(), size_t(1));
        const auto stream = r.streams[0];
        QVERIFY(QRegularExpression(QStringLiteral("^remote_stream_\\d{13,}$"))
                    .match(stream->id())
                    .hasMatch());
        QVERIFY(r.engine.log.contains(QStringLiteral("createLocalMediaStream ") + stream->id()));
        QVERIFY(video->enabled());

        r.fireTrack(audio);
        QCOMPARE(r.streams.size(), size_t(2));
        QCOMPARE(r.streams[1], stream); // reused, not made again
        QCOMPARE(r.engine.log.filter(QStringLiteral("createLocalMediaStream")).size(), 1);
        QCOMPARE(stream->getTracks(), (std::vector<rtc::MediaStreamTrackPtr>{audio, video}));
        QVERIFY(audio->enabled());
    }

    // When the event names streams, only the first one is used and handed on, and the second gets
    // no track. That first stream becomes current, so a later stream-less track joins it and no
    // local stream is created.
    void trackNamingAStreamUsesItsFirstStream()
    {
        Receiver r;
        r.answer();
        auto named = r.engine.stream(QStringLiteral("remote-1"));
        auto other = r.engine.stream(QStringLiteral("remote-2"));
        auto track = r.engine.track(QStringLiteral("v1"), QStringLiteral("video"));
        r.fireTrack(track, {named, other});
        QCOMPARE(r.streams, (std::vector<rtc::MediaStreamPtr>{named}));
        QCOMPARE(named->getVideoTracks().size(), size_t(1));
        QVERIFY(other->getTracks().empty());

        // It is now the current stream: a later track without streams joins it.
        auto audio = r.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        r.fireTrack(audio);
        QCOMPARE(r.streams.back(), rtc::MediaStreamPtr(named));
        QCOMPARE(named->getAudioTracks().size(), size_t(1));
        QVERIFY(r.engine.log.filter(QStringLiteral("createLocalMediaStream")).isEmpty());
    }

    void trackAlreadyInTheStreamIsNotAddedAgain()
    {
        Receiver r;
        r.answer();
        auto stream = r.engine.stream(QStringLiteral("remote-1"));
        auto track = r.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        // The track is put into the stream directly and the log is then cleared. Any
        // stream.addTrack logged afterwards can only come from the manager.
        run(stream->addTrack(track));
        r.engine.log.clear();
        r.fireTrack(track, {stream});
        QVERIFY(r.engine.log.filter(QStringLiteral("stream.addTrack")).isEmpty());
        QCOMPARE(r.streams.size(), size_t(1)); // still handed on
    }

    void failedTrackAdditionIsIgnored()
    {
        Receiver r;
        r.answer();
        // stream.addTrack fails only while it is listed in failing. It is lifted for the setup
        // addition of existing, then set again, so only the manager's own addition fails.
        r.engine.failing << QStringLiteral("stream.addTrack");
        auto stream = r.engine.stream(QStringLiteral("remote-1"));
        auto existing = r.engine.track(QStringLiteral("a0"), QStringLiteral("audio"));
        r.engine.failing.remove(QStringLiteral("stream.addTrack"));
        run(stream->addTrack(existing));
        r.engine.failing << QStringLiteral("stream.addTrack");
        auto track = r.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        r.fireTrack(track, {stream});
        // The failed addition is swallowed: the stream is still handed on, and the stream's audio
        // tracks are enabled anyway.
        QCOMPARE(r.streams.size(), size_t(1));
        QVERIFY(existing->enabled()); // the stream's audio was still switched on
        QVERIFY(track->enabled());
    }

    void addedStreamBecomesCurrentWithItsAudioOn()
    {
        Receiver r;
        r.answer();
        auto stream = r.engine.stream(QStringLiteral("remote-1"));
        auto audio = r.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        auto video = r.engine.track(QStringLiteral("v1"), QStringLiteral("video"));
        run(stream->addTrack(audio));
        run(stream->addTrack(video));
        // onAddStream hands the stream on, makes it current, and switches on only its audio
        // tracks. A later stream-less track then joins it, giving two audio tracks.
        r.pc().onAddStream(stream);
        QCOMPARE(r.streams, (std::vector<rtc::MediaStreamPtr>{stream}));
        QVERIFY(audio->enabled());
        QVERIFY(!video->enabled()); // only audio tracks are switched on

        auto later = r.engine.track(QStringLiteral("a2"), QStringLiteral("audio"));
        r.fireTrack(later);
        QCOMPARE(r.streams.back(), rtc::MediaStreamPtr(stream));
        QCOMPARE(stream->getAudioTracks().size(), size_t(2));
    }

    // Without a connection, addCandidate returns before looking at the payload or calling the
    // engine. So even Json(42) does not throw and the log stays empty.
    void candidatesWithoutConnectionAreDropped()
    {
        FakeEngine engine;
        WebRtcManager manager(nullptr, &engine);
        run(manager.addCandidate(Json{{"candidate", "candidate:1"}}));
        run(manager.addCandidate(Json(42))); // not even looked at
        QVERIFY(engine.log.isEmpty());
    }

    void candidatePayloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected"); // empty: the call fails
        QTest::newRow("all three")
            << QByteArray(
                   R"({"candidate":"candidate:1 1 udp 9 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})")
            << QStringLiteral("addCandidate candidate:1 1 udp 9 10.0.0.1 5000 typ host|0|0");
        QTest::newRow("absent and null members") << QByteArray(R"({"candidate":"c","sdpMid":null})")
                                                 << QStringLiteral("addCandidate c|<none>|<none>");
        // Only a string candidate, a string sdpMid and an integral sdpMLineIndex pass. A numeric
        // candidate, a text or fractional index, a numeric mid, or a non-object payload all throw.
        QTest::newRow("candidate is a number") << QByteArray(R"({"candidate":5})") << QString();
        QTest::newRow("index is text")
            << QByteArray(R"({"candidate":"c","sdpMLineIndex":"0"})") << QString();
        QTest::newRow("index is fractional")
            << QByteArray(R"({"candidate":"c","sdpMLineIndex":0.5})") << QString();
        QTest::newRow("mid is a number")
            << QByteArray(R"({"candidate":"c","sdpMid":0})") << QString();
        QTest::newRow("payload is a text") << QByteArray(R"("candidate:1")") << QString();
    }

    void candidatePayloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        Receiver r;
        r.answer();
        r.engine.log.clear();
        // The call must throw exactly when no line is expected. On a throw the log must stay
        // empty, which proves validation happens before the engine is asked.
        const bool failed =
            throws([&] { run(r.manager.addCandidate(Json::parse(payload.toStdString()))); });
        QCOMPARE(failed, expected.isEmpty());
        QCOMPARE(r.engine.log, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    void engineCandidateFailureReachesTheCaller()
    {
        Receiver r;
        r.answer();
        // Unlike a malformed payload, this valid candidate reaches the engine, whose refusal
        // propagates as WebRtcError.
        r.engine.failing << QStringLiteral("addCandidate");
        QVERIFY(throws([&] { run(r.manager.addCandidate(Json{{"candidate", "c"}})); }));
    }

    // What the engine reports after the answer: each state is passed on, and the media counts as
    // failed once: at "failed", after a "disconnected" that lasts, or at a media error.
    void mediaFailureFollowsTheConnection_data()
    {
        // A wait:<ms> row spins the event loop for that long, so the manager's disconnected timer
        // can fire in the middle of the sequence.
        QTest::addColumn<QStringList>("events"); // "state:<name>", "error:<text>", "wait:<ms>"
        QTest::addColumn<QString>("failure");    // what mediaFailed said, or empty for none
        QTest::newRow("connected stays up")
            << QStringList{u"state:connecting"_qs, u"state:connected"_qs, u"wait:300"_qs}
            << QString();
        // Two failed states still give a single mediaFailed, because the failure is reported once.
        QTest::newRow("failed") << QStringList{u"state:connected"_qs, u"state:failed"_qs,
                                               u"state:failed"_qs}
                                << u"the media connection failed"_qs;
        // With the 200ms timeout set below, 400ms spent disconnected is reported as lost. In the
        // next row, 100ms disconnected followed by connected cancels the timer, so nothing is
        // reported even after another 400ms.
        QTest::newRow("disconnected for good")
            << QStringList{u"state:connected"_qs, u"state:disconnected"_qs, u"wait:400"_qs}
            << u"the media connection was lost"_qs;
        QTest::newRow("disconnected briefly")
            << QStringList{u"state:connected"_qs, u"state:disconnected"_qs, u"wait:100"_qs,
                           u"state:connected"_qs, u"wait:400"_qs}
            << QString();
        // The first media error decides the message. The second error and the later failed state
        // add no second report.
        QTest::newRow("encoder stopped")
            << QStringList{u"state:connected"_qs, u"error:x264enc0: stopped"_qs,
                           u"error:queue0: not linked"_qs, u"state:failed"_qs}
            << u"the media stopped: x264enc0: stopped"_qs;
    }

    void mediaFailureFollowsTheConnection()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, failure);
        Receiver r;
        // A 200ms timeout puts the table's waits of 100, 300 and 400ms clearly on one side or the
        // other of it.
        r.manager.setDisconnectedTimeout(200ms);
        r.engine.connectsOnAnswer = false; // every state comes from the table
        QSignalSpy states(&r.manager, &WebRtcManager::connectionStateChanged);
        QSignalSpy failures(&r.manager, &WebRtcManager::mediaFailed);
        r.answer();
        QStringList reported;
        for (const QString &event : events) {
            // section(u':', 1) keeps everything after the first colon, so an error text may itself
            // contain colons, as in "x264enc0: stopped".
            const QString value = event.section(u':', 1);
            if (event.startsWith(u"state:"_qs)) {
                reported << value;
                r.pc().fireConnectionState(value);
            } else if (event.startsWith(u"error:"_qs)) {
                r.pc().fireMediaError(value);
            } else {
                QTest::qWait(value.toInt());
            }
        }
        // Every fired state is passed on in order, including repeats, so seen must equal reported
        // exactly.
        QStringList seen;
        for (const auto &args : states)
            seen << args.at(0).toString();
        QCOMPARE(seen, reported);
        QCOMPARE(failures.size(), failure.isEmpty() ? 0 : 1);
        if (!failure.isEmpty())
            QCOMPARE(failures.at(0).at(0).toString(), failure);
    }

    // The disconnected state starts the 100ms timer before dispose runs. After dispose, neither
    // that timer nor late events on the released connection may emit, so only the one earlier
    // state is seen.
    void nothingIsReportedAfterDispose()
    {
        Receiver r;
        r.manager.setDisconnectedTimeout(100ms);
        r.engine.connectsOnAnswer = false;
        QSignalSpy states(&r.manager, &WebRtcManager::connectionStateChanged);
        QSignalSpy failures(&r.manager, &WebRtcManager::mediaFailed);
        r.answer();
        // The pointer is kept because the manager lets go of its connection on dispose, yet the
        // test still needs the connection to fire late events.
        auto pc = r.engine.lastPeerConnection;
        r.pc().fireConnectionState(u"disconnected"_qs);
        run(r.manager.dispose());
        QTest::qWait(300);                         // the disconnected timeout has passed
        pc->onConnectionStateChange(u"failed"_qs); // a late event the engine had queued
        pc->onMediaError(u"x: late"_qs);
        QCOMPARE(states.size(), 1);
        QCOMPARE(failures.size(), 0);
    }

    void disposeClosesThenReleasesTheConnection()
    {
        Receiver r;
        r.answer();
        r.engine.log.clear();
        run(r.manager.dispose());
        // Close comes before dispose, and the manager then forgets the connection. The second
        // dispose finds no connection and logs nothing, leaving the log at two entries.
        QCOMPARE(r.engine.log,
                 QStringList({QStringLiteral("pc.close"), QStringLiteral("pc.dispose")}));
        QVERIFY(!r.manager.peerConnection());
        run(r.manager.dispose()); // twice is harmless
        QCOMPARE(r.engine.log.size(), 2);
    }

    void disposeOfAFreshManagerDoesNothing()
    {
        FakeEngine engine;
        // A manager that never made a connection gives dispose() nothing to close or release.
        WebRtcManager manager(nullptr, &engine);
        run(manager.dispose());
        QVERIFY(engine.log.isEmpty());
    }

    void disposeStopsAtTheFirstFailureButClearsEverything()
    {
        Receiver r;
        r.answer();
        r.engine.log.clear();
        r.engine.failing << QStringLiteral("pc.close");
        run(r.manager.dispose()); // does not throw
        // The failing close ends the sequence, so pc.dispose never runs. The failure is not
        // thrown, and the manager still drops its connection.
        QCOMPARE(r.engine.log, QStringList{QStringLiteral("pc.close")});
        QVERIFY(!r.manager.peerConnection());
    }

    // dispose() or the manager's destruction while handleOffer waits on each of its steps: the
    // offer fails, no later step runs, the connection made meanwhile is closed and released, and
    // nothing reaches the caller's callbacks afterwards.
    void interruptedWhileAnsweringAnOffer_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("destroy");
        // Each of the four steps is paired with both dispose and destruction, giving eight rows.
        for (const QString &step : offerSteps) {
            QTest::newRow(qPrintable(QStringLiteral("disposed during ") + step)) << step << false;
            QTest::newRow(qPrintable(QStringLiteral("destroyed during ") + step)) << step << true;
        }
    }

    void interruptedWhileAnsweringAnOffer()
    {
        QFETCH(QString, step);
        QFETCH(bool, destroy);
        Interleaving t;
        t.at(step, destroy);
        QVERIFY(throws([&] { run(t.handleOffer()); }));
        // acted proves that the hook really fired at the intended step, so the failure came from
        // the interruption.
        QVERIFY(t.acted);
        if (t.disposing)
            QVERIFY(waitFor(std::move(*t.disposing), 5s));

        // These are the steps after the interrupted one; none may appear in the log. The full log
        // is printed if one does.
        for (const QString &later : offerSteps.mid(offerSteps.indexOf(step) + 1))
            QVERIFY2(t.engine.log.filter(later).isEmpty(), qPrintable(t.engine.log.join(u'\n')));
        // Exactly one connection exists, even when the interruption hits createPeerConnection. The
        // connection that step yields must still end up closed and released.
        QCOMPARE(t.engine.connections.size(), size_t(1));
        // waiting counts engine operations still parked. It has to drain to 0 before the
        // connection states are final.
        QTRY_COMPARE_WITH_TIMEOUT(t.engine.waiting, 0, 5000);
        QVERIFY(t.nothingRunning());
        if (t.manager)
            QVERIFY(!t.manager->peerConnection());

        // Late events of the dead connection reach nobody.
        auto &pc = *t.engine.connections.front();
        // Each handler is only invoked if the manager set it before it was interrupted.
        if (pc.onIceCandidate)
            pc.onIceCandidate(rtc::RTCIceCandidate{QStringLiteral("candidate:1"), {}, 0});
        if (pc.onAddStream)
            pc.onAddStream(t.engine.stream(QStringLiteral("late")));
        QCOMPARE(t.callbacks, 0);
        QVERIFY(t.streams.empty());
    }

    void disposedManagerTakesNoOffer()
    {
        Receiver r;
        run(r.manager.dispose());
        // A disposed manager refuses a new offer without making a connection or calling the
        // engine.
        QVERIFY(throws([&] { r.answer(); }));
        QVERIFY(r.engine.log.isEmpty());
    }

    // A track event whose stream is still being made when the manager is disposed or destroyed:
    // the stream is not handed on.
    void trackInterruptedWhileItsStreamIsMade_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }

    void trackInterruptedWhileItsStreamIsMade()
    {
        QFETCH(bool, destroy);
        Interleaving t;
        // The offer completes before at() is set, so the hook first matches on the stream creation
        // that the track event triggers.
        run(t.handleOffer());
        t.at(QStringLiteral("createLocalMediaStream"), destroy);
        auto pc = t.engine.lastPeerConnection;
        pc->onTrack(rtc::RTCTrackEvent{
            t.engine.track(QStringLiteral("v1"), QStringLiteral("video")), {}, {}});
        QVERIFY(t.acted);
        if (t.disposing)
            QVERIFY(waitFor(std::move(*t.disposing), 5s));
        // Both checks retry because the suspended operations resume through the event loop, not
        // synchronously.
        QTRY_VERIFY_WITH_TIMEOUT(t.nothingRunning(), 5000);
        // Let the stream's creation finish: nothing may follow it.
        QTRY_COMPARE_WITH_TIMEOUT(t.engine.waiting, 0, 5000);
        QCoreApplication::processEvents();
        // Even after the suspended createLocalMediaStream finishes, the stream is neither handed
        // on nor given the track.
        QVERIFY(t.streams.empty());
        QVERIFY(t.engine.log.filter(QStringLiteral("stream.addTrack")).isEmpty());
    }

    // Two tracks without streams whose stream creations overlap end up in one stream: a tile shows
    // one stream, and a track left in another would be lost to it.
    void overlappingTracksShareOneStream()
    {
        Interleaving t;
        run(t.handleOffer());
        auto pc = t.engine.lastPeerConnection;
        auto video = t.engine.track(QStringLiteral("v1"), QStringLiteral("video"));
        auto audio = t.engine.track(QStringLiteral("a1"), QStringLiteral("audio"));
        // Both events arrive before the first stream creation resumes, so the two creations
        // overlap. The retrying compare below waits for both hand-ons.
        pc->onTrack(rtc::RTCTrackEvent{video, {}, {}});
        pc->onTrack(rtc::RTCTrackEvent{audio, {}, {}});
        QTRY_COMPARE_WITH_TIMEOUT(t.streams.size(), size_t(2), 5000);
        QCOMPARE(t.streams[0], t.streams[1]);
        QCOMPARE(t.streams[0]->getTracks(), (std::vector<rtc::MediaStreamTrackPtr>{audio, video}));
        QVERIFY(audio->enabled());
        // Disposing here leaves nothing parked on the engine before the fixture's own teardown
        // runs.
        run(t.manager->dispose());
    }

    // A remote candidate that is being applied when the manager is disposed or destroyed: the
    // engine's "closed" failure is no error of the caller's; nothing is touched. (The sending
    // connection's answer: tst_webrtc_manager_send.)
    void operationsRacingDisposal_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("addCandidate, disposed") << false;
        QTest::newRow("addCandidate, destroyed") << true;
    }

    void operationsRacingDisposal()
    {
        QFETCH(bool, destroy);
        Interleaving t;
        run(t.handleOffer());
        t.at(QStringLiteral("addCandidate"), destroy);
        // The engine's addCandidate suspends, and the hook disposes or destroys the manager during
        // that wait. The started task must still finish without throwing.
        auto racing = t.manager->addCandidate(Json{{"candidate", "candidate:1"}});
        QVERIFY(t.acted);
        run(std::move(racing)); // does not throw
        if (t.disposing)
            QVERIFY(waitFor(std::move(*t.disposing), 5s));
        QTRY_VERIFY_WITH_TIMEOUT(t.nothingRunning(), 5000);

        // Once disposed, a candidate is dropped before it reaches the engine.
        if (t.manager) {
            t.engine.log.clear();
            run(t.manager->addCandidate(Json{{"candidate", "candidate:2"}}));
            QVERIFY(t.engine.log.isEmpty());
        }
    }

    // A candidate that the engine refuses while the manager is alive still fails the call.
    void suspendedEngineFailureStillReachesTheCaller()
    {
        // The engine suspends, but at() is never called, so the hook never acts. The refusal
        // therefore arrives while the manager is alive, and unlike the racing case it is thrown.
        Interleaving t;
        run(t.handleOffer());
        t.engine.failing << QStringLiteral("addCandidate");
        QVERIFY(throws([&] { run(t.manager->addCandidate(Json{{"candidate", "c"}})); }));
    }

    // The caller's callbacks may throw; that must not unwind into the engine's event delivery.
    void throwingCallbacksAreContained()
    {
        FakeEngine engine;
        WebRtcManager manager(nullptr, &engine);
        // Both callbacks throw runtime_error, which is not WebRtcError. The test passes only if
        // nothing escapes the event calls or the processEvents that follows.
        run(manager.handleOffer(
            offer, [](const rtc::RTCIceCandidate &) { throw std::runtime_error("candidate"); },
            [](const rtc::MediaStreamPtr &) { throw std::runtime_error("stream"); }));
        auto &pc = *engine.lastPeerConnection;
        pc.onIceCandidate(rtc::RTCIceCandidate{QStringLiteral("candidate:1"), {}, 0});
        pc.onAddStream(engine.stream(QStringLiteral("s")));
        pc.onTrack(
            rtc::RTCTrackEvent{engine.track(QStringLiteral("a"), QStringLiteral("audio")), {}, {}});
        QCoreApplication::processEvents();
    }

    void withoutAnEngineHandleOfferFails()
    {
        // With a null engine installed and the default constructor, the manager has no engine, and
        // handleOffer must fail with WebRtcError.
        rtc::Engine::install(nullptr);
        WebRtcManager manager;
        QVERIFY(throws([&] { run(manager.handleOffer(offer, {}, {})); }));
    }
};

// Runs the slots with a QCoreApplication, whose event loop the processEvents and qWait calls above
// rely on.
QTEST_GUILESS_MAIN(WebRtcManagerTest)
#include "tst_webrtc_manager.moc"
