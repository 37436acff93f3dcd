// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sender's side of a share, against the real signaling server on loopback, a scripted
// receiver and the recording engine: every reason code the session can give, each reached by
// what leads to it, and the connection's offer and candidates going through the client both ways.
#include "core/server/signaling_server.h"
#include "core/session/sharing_session.h"
#include "core/webrtc/fake_engine.h"
#include "support/signal_peer.h"

#include <QFloat16>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using glimmora::Json;
using Reason = SharingSession::Reason;
using State = SharingSession::State;

using namespace std::chrono_literals;

namespace {

constexpr int kWait = 15000; // ms; generous for a shared machine, never reached when things work

// What the receiver, the engine or the user does in a case.
enum class Script {
    Answer,             // the receiver answers every offer; the link stands
    UnknownToken,       // a stored token the receiver never issued
    ChangedCertificate, // the stored entry pins another certificate than the receiver's
    WrongPin,
    NoMicrophone,       // the microphone asked for cannot be opened
    LinkLost,           // live, then the link fails; the receiver is still there
    Stop,               // live, then the user stops
    ReceiverLeaves,     // live, then the receiver's screen closes
    MediaStops,         // live, then the pipeline stops (an encoder)
    Silent,             // the receiver never answers the offer
    NoLink,             // the receiver answers, the link never stands
    Unreachable,        // nobody listens at the address
    CaptureCancelled,   // nothing chosen in the desktop's dialog
    CaptureUnavailable, // no screen sharing service
    CaptureFails,       // every screen request fails
    Says,               // the receiver answers the offer with an "error" of reason `said`
};

QString name(Reason reason)
{
    return QString::fromLatin1(QMetaEnum::fromType<Reason>().valueToKey(int(reason)));
}

} // namespace

Q_DECLARE_METATYPE(Script)

class SharingSessionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir tls;
    std::unique_ptr<SignalingServer> server;
    std::unique_ptr<SignalPeer> receiver;
    std::unique_ptr<FakeEngine> engine;
    QString pin;
    // How the receiver treats an offer: answer it, ignore it, or refuse it with this reason.
    bool answering = true;
    QString said;
    Json screen;            // what the receiver's answer says of its screen; null says nothing
    QStringList toReceiver; // the offers and candidates that reached the receiver, by type

    SharingSession::Request request(const QString &loginPin)
    {
        SharingSession::Request r;
        r.address = u"127.0.0.1:"_qs + QString::number(server->port());
        r.name = u"Ofis PC"_qs;
        r.pin = loginPin;
        r.uri = QUrl(u"http://"_qs + r.address);
        r.clientTiming.openTimeout = 2s;
        r.clientTiming.retryBase = 20ms;
        r.clientTiming.retryCap = 40ms;
        r.engine = engine.get();
        return r;
    }

    // The receiver's screen as far as a sender sees it: its room on the server, and its answers.
    bool openReceiver()
    {
        receiver = std::make_unique<SignalPeer>(SignalPeer::url(server->port(), u"receiver"_qs));
        connect(&receiver->socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { onReceiverMessage(text); });
        pin = receiver->readPin();
        return !pin.isEmpty();
    }

    void onReceiverMessage(const QString &text)
    {
        const auto message = SignalMessage::tryParse(text);
        // What the sender says to the receiver: the server's own news ("joined") is not counted.
        if (!message || !message->from() ||
            (message->messageType() != MessageType::Offer &&
             message->messageType() != MessageType::Ice))
            return;
        toReceiver << message->type();
        if (message->messageType() != MessageType::Offer)
            return;
        if (!said.isEmpty())
            receiver->send(
                SignalMessage(MessageType::Error, {.to = message->from(), .reason = said}));
        else if (answering) {
            Json answer{{"sdp", "v=0 answer"}, {"type", "answer"}};
            if (!screen.is_null())
                answer["screen"] = screen;
            receiver->send(
                SignalMessage(MessageType::Answer, {.to = message->from(), .payload = answer}));
        }
    }

    FakePeerConnection &connection() { return *engine->lastPeerConnection; }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(u"glimmora.*.debug=false"_qs);
        QVERIFY(tls.isValid());
    }

    void init()
    {
        engine = std::make_unique<FakeEngine>();
        SignalingServer::Settings settings;
        settings.port = 0;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.stunUrl.clear();
        // The application's sender speaks only TLS (pairing version 2) to a receiver.
        settings.tlsDirectory = tls.path();
        server = std::make_unique<SignalingServer>(settings);
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        answering = true;
        said.clear();
        screen = Json();
        toReceiver.clear();
        QVERIFY(openReceiver());
    }

    // Whatever a case left is let go before the engine is.
    void cleanup()
    {
        receiver.reset();
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(engine->waiting, 0);
        server.reset();
        engine.reset();
    }

    void everyReason_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<Reason>("first");       // the reason before the share starts
        QTest::addColumn<QList<Reason>>("road"); // the reasons that must follow, in this order
        QTest::addColumn<State>("state");        // where the share stands at the end

        using R = Reason;
        const auto row = [](const char *name, Script script, QList<Reason> road, State state,
                            Reason first = Reason::Connecting, const QString &argument = {}) {
            QTest::newRow(name) << script << argument << first << road << state;
        };
        row("live", Script::Answer, {R::Authenticating, R::Paired, R::Linking, R::Live},
            State::Live);
        row("unknown token", Script::UnknownToken, {R::BadToken}, State::Ended,
            R::ConnectingWithToken);
        row("changed certificate", Script::ChangedCertificate, {R::ReceiverChanged}, State::Ended,
            R::ConnectingWithToken);
        row("wrong PIN", Script::WrongPin, {R::PinMismatch}, State::Ended);
        row("no microphone", Script::NoMicrophone, {R::Linking, R::LiveWithoutMicrophone},
            State::Live);
        row("link lost and resumed", Script::LinkLost, {R::Live, R::Reconnecting, R::Live},
            State::Live);
        row("stopped", Script::Stop, {R::Live, R::Stopped}, State::Ended);
        row("receiver leaves", Script::ReceiverLeaves, {R::Live, R::ReceiverGone}, State::Ended);
        row("media stops", Script::MediaStops, {R::Live, R::MediaStopped}, State::Ended);
        row("no answer", Script::Silent, {R::Linking, R::NoAnswer}, State::Ended);
        row("no link", Script::NoLink, {R::Linking, R::NoLink}, State::Ended);
        row("unreachable", Script::Unreachable, {R::Unreachable}, State::Ended);
        row("capture cancelled", Script::CaptureCancelled, {R::Paired, R::CaptureCancelled},
            State::Ended);
        row("capture unavailable", Script::CaptureUnavailable, {R::Paired, R::CaptureUnavailable},
            State::Ended);
        row("capture fails", Script::CaptureFails, {R::Paired, R::CaptureFailed}, State::Ended);
        // The reasons an "error" can carry, as the receiver tells them to this sender alone.
        for (const auto &[reason, code] : std::initializer_list<std::pair<const char *, Reason>>{
                 {"bad-pin", R::BadPin},
                 {"room-full", R::RoomFull},
                 {"rate-limited", R::RateLimited},
                 {"receiver-unverified", R::ReceiverUnverified},
                 {"version-mismatch", R::VersionMismatch},
                 {"offer-refused", R::OfferRefused},
                 {"unknown", R::UnknownError},
                 {"join-failed", R::OtherError}})
            row(reason, Script::Says, {R::Linking, code}, State::Ended, R::Connecting,
                QString::fromLatin1(reason));
    }

    void everyReason()
    {
        QFETCH(Script, script);
        QFETCH(QString, argument);
        QFETCH(Reason, first);
        QFETCH(QList<Reason>, road);
        QFETCH(State, state);

        SharingSession::Request r = request(script == Script::WrongPin ? u"999999"_qs : pin);
        if (pin == r.pin && script == Script::WrongPin)
            r.pin = u"999998"_qs;
        if (script == Script::UnknownToken)
            r.token = u"tok2-00112233445566778899aabbccddeeff"_qs;
        if (script == Script::ChangedCertificate) {
            r.token = u"tok2-00112233445566778899aabbccddeeff"_qs;
            r.trust = ReceiverTrust{*r.token, 2, QByteArray(32, '\x5a')};
        }
        if (script == Script::Unreachable) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            r.uri.setPort(closed.serverPort());
        }
        r.answerDeadline = script == Script::Silent ? 300ms : 10s;
        r.connectDeadline = script == Script::NoLink ? 300ms : 10s;
        answering = script != Script::Silent;
        said = script == Script::Says ? argument : QString();
        engine->connectsOnAnswer = script != Script::NoLink;
        if (script == Script::CaptureCancelled)
            engine->cancelling << u"getDisplayMedia"_qs;
        if (script == Script::CaptureUnavailable)
            engine->unavailable << u"getDisplayMedia"_qs;
        if (script == Script::CaptureFails)
            engine->failing << u"getDisplayMedia"_qs;
        CaptureRequest capture;
        if (script == Script::NoMicrophone) {
            engine->failing << u"getUserMedia"_qs;
            capture = {.systemAudio = false, .microphone = true};
        }

        SharingSession session(r, [capture] { return capture; });
        QCOMPARE(session.reason(), first);
        QList<Reason> reasons;
        connect(&session, &SharingSession::reasonChanged, this,
                [&](Reason reason) { reasons << reason; });
        QSignalSpy failures(&session, &SharingSession::failed);
        const auto reached = [&](const QList<Reason> &upTo) {
            return QTest::qWaitFor(
                [&] {
                    // `upTo` in order, not necessarily next to each other.
                    qsizetype at = 0;
                    for (const Reason reason : reasons)
                        if (at < upTo.size() && reason == upTo[at])
                            ++at;
                    return at == upTo.size();
                },
                kWait);
        };
        const auto describe = [&]() -> QString {
            QStringList names;
            for (const Reason reason : reasons)
                names << name(reason);
            return names.join(u", "_qs) + u" / "_qs + session.detail();
        };
        session.start();

        // The live cases act once the share is live.
        const QList<Reason> toLive{Reason::Live};
        switch (script) {
        case Script::LinkLost:
            QVERIFY2(reached(toLive), qPrintable(describe()));
            connection().fireConnectionState(u"failed"_qs);
            break;
        case Script::Stop:
            QVERIFY2(reached(toLive), qPrintable(describe()));
            session.stop();
            QCOMPARE(session.state(), State::Ended);
            QCOMPARE(session.reason(), Reason::Stopped); // told by no signal: the user knows
            reasons << session.reason();
            break;
        case Script::ReceiverLeaves:
            QVERIFY2(reached(toLive), qPrintable(describe()));
            receiver->socket.close();
            break;
        case Script::MediaStops:
            QVERIFY2(reached(toLive), qPrintable(describe()));
            connection().fireConnectionState(u"connected"_qs);
            connection().fireMediaError(u"x264enc0: stopped"_qs);
            break;
        default:
            break;
        }
        QVERIFY2(reached(road), qPrintable(describe()));
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), state, kWait);
        QCOMPARE(session.reason(), road.last());

        const bool ended = state == State::Ended && road.last() != Reason::Stopped;
        QCOMPARE(failures.size(), ended ? 1 : 0);
        QCOMPARE(SharingSession::isFailure(session.reason()), ended);
        if (ended) {
            // Nothing is held any more.
            QVERIFY(!session.client() && !session.manager());
            QCOMPARE(failures.at(0).at(0).value<Reason>(), road.last());
        }
        // Only the reasons that carry words of their own have a detail.
        switch (session.reason()) {
        case Reason::OtherError:
            QCOMPARE(session.detail(), argument);
            break;
        case Reason::CaptureFailed:
            QCOMPARE(session.detail(), u"getDisplayMedia failed (test)"_qs);
            break;
        case Reason::MediaStopped:
            QCOMPARE(session.detail(), u"the media stopped: x264enc0: stopped"_qs);
            break;
        default:
            QVERIFY2(session.detail().isEmpty(), qPrintable(session.detail()));
        }
        // A share that never paired sent the receiver nothing.
        if (!reasons.contains(Reason::Paired))
            QVERIFY2(toReceiver.isEmpty(), qPrintable(toReceiver.join(u' ')));
    }

    // The receiver's screen size in its answer goes to the shared screen's track before the
    // answer is applied; a size of the wrong shape, or none, asks nothing of it.
    void theReceiversScreenSizeReachesTheTrack_data()
    {
        QTest::addColumn<QString>("screenJson");
        QTest::addColumn<QString>("applied"); // the constraints the track gets; empty for none
        QTest::newRow("a screen") << uR"({"width":1280,"height":720})"_qs
                                  << uR"({"width":1280,"height":720})"_qs;
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("texts") << uR"({"width":"1280","height":"720"})"_qs << QString();
        QTest::newRow("fractions") << uR"({"width":1280.5,"height":720})"_qs << QString();
        QTest::newRow("negative") << uR"({"width":-1280,"height":720})"_qs << QString();
        QTest::newRow("zero") << uR"({"width":0,"height":720})"_qs << QString();
        QTest::newRow("beyond any screen") << uR"({"width":100000,"height":720})"_qs << QString();
        QTest::newRow("height missing") << uR"({"width":1280})"_qs << QString();
        QTest::newRow("not a map") << uR"([1280,720])"_qs << QString();
    }

    void theReceiversScreenSizeReachesTheTrack()
    {
        QFETCH(QString, screenJson);
        QFETCH(QString, applied);
        if (!screenJson.isEmpty())
            screen = Json::parse(screenJson.toStdString());
        SharingSession session(request(pin), [] { return CaptureRequest{.systemAudio = false}; });
        QSignalSpy fitted(&session, &SharingSession::screenFitted);
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), State::Live, kWait);
        QStringList calls;
        for (const QString &entry : engine->log) {
            if (entry.startsWith(u"track.applyConstraints"_qs))
                calls << entry.section(u' ', 2);
        }
        QCOMPARE(calls, applied.isEmpty() ? QStringList() : QStringList{applied});
        QCOMPARE(fitted.size(), applied.isEmpty() ? 0 : 1);
        // Before the answer was applied: the first picture already has the size.
        if (!applied.isEmpty()) {
            const auto fit =
                engine->log.indexOf(QRegularExpression(u"track.applyConstraints .*"_qs));
            const auto answer =
                engine->log.indexOf(QRegularExpression(u"setRemoteDescription .*"_qs));
            QVERIFY2(fit >= 0 && answer > fit, qPrintable(engine->log.join(u'\n')));
        }
    }

    // The connection hands its offer and candidates to the session, which sends them through
    // the client; the receiver's answer and candidates come back to the connection.
    void signalingGoesThroughTheClient()
    {
        SharingSession session(request(pin), [] { return CaptureRequest{.systemAudio = false}; });
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), State::Live, kWait);
        QCOMPARE(toReceiver, QStringList{u"offer"_qs});
        QVERIFY(connection().remoteDescription());
        QCOMPARE(connection().remoteDescription()->sdp, u"v=0 answer"_qs);

        connection().onIceCandidate(
            {u"candidate:1 1 udp 1 127.0.0.1 5000 typ host"_qs, u"0"_qs, 0});
        QTRY_COMPARE_WITH_TIMEOUT(toReceiver.size(), 2, kWait);
        QCOMPARE(toReceiver.last(), u"ice"_qs);

        // The receiver's candidate, addressed to the sender the offer came from.
        std::optional<SignalMessage> offer;
        for (const auto &message : receiver->inbox)
            if (message.messageType() == MessageType::Offer)
                offer = message;
        QVERIFY(offer && offer->from());
        QCOMPARE(*offer->payload(),
                 MediaConnection::descriptionPayload(*connection().localDescription()));
        receiver->send(SignalMessage(
            MessageType::Ice,
            {.to = offer->from(),
             .payload = Json{{"candidate", "candidate:2 1 udp 1 127.0.0.1 6000 typ host"},
                             {"sdpMid", "0"},
                             {"sdpMLineIndex", 0}}}));
        QTRY_VERIFY_WITH_TIMEOUT(
            engine->log.contains(
                u"addCandidate candidate:2 1 udp 1 127.0.0.1 6000 typ host|0|0"_qs),
            kWait);
    }
};

QTEST_GUILESS_MAIN(SharingSessionTest)
#include "tst_sharing_session.moc"
