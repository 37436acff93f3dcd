// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sending connection against a recording engine: the constraint maps it asks with and their
// fallbacks, the order of the tracks, the encoder limits, the codec filter, the SDP rewrite, the
// live switches, and the offer and candidates it hands out (at once, or held until released).
#include "core/webrtc/sending_connection.h"
#include "fake_engine.h"
#include "support/coro_wait.h"

#include <QFloat16>
#include <QTest>

using glimmora::Json;
using namespace std::chrono_literals;

namespace {

// What the manager logged in its own category, as plain lines.
struct LogCapture
{
    // Collected lines of the current capture, cleared whenever a new capture is made; static
    // because the handler below must be a captureless lambda to convert to a QtMessageHandler
    // function pointer, so it can only reach static members.
    static inline QStringList lines;
    // The handler that was installed before this capture: every message is passed on to it, and
    // the destructor puts it back.
    static inline QtMessageHandler previous = nullptr;

    LogCapture()
    {
        lines.clear();
        // Keeps only messages of the "glimmora.webrtc" category and above debug level, and still
        // forwards every message to the previous handler so the usual test output is not lost.
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                // The category pointer is checked first because a message context may carry no
                // category at all.
                if (context.category && QByteArray(context.category) == "glimmora.webrtc" &&
                    type != QtDebugMsg)
                    lines << text;
                if (previous)
                    previous(type, context, text);
            });
    }
    // Restoring the earlier handler ends the capture; lines already collected stay readable
    // through the static list.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// The video constraints expected when no exact device is asked for: only the frame rate, 30 being
// what a request without an fps asks.
const QString screenMap30 = QStringLiteral(R"({"mandatory":{"frameRate":30}})");
// The constraint map expected for the computer's sound: echo cancellation, noise suppression and
// the high-pass filter off, gain control on, and no video.
const QString systemSoundMap =
    QStringLiteral(R"({"audio":{"mandatory":{"googEchoCancellation":"false",)"
                   R"("googEchoCancellation2":"false","googDAEchoCancellation":"false",)"
                   R"("googNoiseSuppression":"false","googAutoGainControl":"true",)"
                   R"("googAutoGainControl2":"true","googHighpassFilter":"false",)"
                   R"("echoCancellation":"false"},"optional":[]},"video":false})");
// The constraint map expected for the microphone: echo cancellation, noise suppression and gain
// control all on, and no video.
const QString microphoneMap =
    QStringLiteral(R"({"audio":{"mandatory":{"googEchoCancellation":"true",)"
                   R"("googNoiseSuppression":"true","googAutoGainControl":"true"},)"
                   R"("optional":[]},"video":false})");

// Builds a video codec capability with a 90000 clock rate, the third field left empty and the
// given fmtp line, so the rows can list codecs by mime type and parameters only.
rtc::RTCRtpCodecCapability codec(const char *mime, const char *fmtp)
{
    // An empty fmtp string gives an empty QString, which is what the VP8 and AV1 entries use.
    return {QString::fromLatin1(mime), 90000, std::nullopt, QString::fromLatin1(fmtp)};
}

// Test fixture: the engine is declared before the connection, so it is built first and destroyed
// last, and the connection never outlives the engine it was given.
struct SendingManager
{
    FakeEngine engine;
    SendingConnection manager{&engine};
    // What the connection handed out for the receiver, in order: "offer <sdp>", "ice <payload>".
    QStringList outgoing;

    SendingManager()
    {
        // Two listed screens; a request naming one of them gets an exact deviceId, any other id
        // does not.
        engine.desktopSources = {{QStringLiteral("screen:A"), QStringLiteral("A"), {}},
                                 {QStringLiteral("screen:B"), QStringLiteral("B"), {}}};
        // One VP8 entry and two H264 entries whose mime types differ in case; the codec filter is
        // expected to keep both H264 entries in this order and drop VP8.
        engine.videoCapabilities.codecs = {codec("video/VP8", ""),
                                           codec("video/H264", "profile-level-id=42e01f"),
                                           codec("video/h264", "profile-level-id=640c1f")};
        // The manager is the context object, so these connections go away with the manager and
        // never write into a destroyed fixture.
        QObject::connect(&manager, &SendingConnection::offerReady, &manager,
                         [this](const rtc::RTCSessionDescription &offer) {
                             outgoing << u"offer "_qs + offer.sdp;
                         });
        QObject::connect(
            &manager, &SendingConnection::candidateReady, &manager,
            [this](const rtc::RTCIceCandidate &candidate) {
                // Each candidate is recorded as the JSON text of the payload the receiver would
                // read, so the tests compare exact field names and null handling.
                outgoing << u"ice "_qs + QString::fromStdString(
                                             MediaConnection::candidatePayload(candidate).dump());
            });
    }

    // Runs the capture coroutine and waits up to five seconds; a timeout becomes a runtime_error,
    // while an error thrown by the capture itself reaches the caller, which startFails relies on.
    rtc::MediaStreamPtr start(CaptureRequest request = {})
    {
        rtc::MediaStreamPtr stream;
        if (!waitFor(manager.startScreenCapture(std::move(request)), 5s, &stream))
            throw std::runtime_error("startScreenCapture did not finish");
        return stream;
    }

    // Picks engine log entries by prefix; startsWith makes "addTrack" match only connection
    // tracks, never "stream.addTrack" entries.
    QStringList calls(const QString &prefix) const
    {
        QStringList out;
        for (const auto &entry : engine.log) {
            if (entry.startsWith(prefix))
                out << entry;
        }
        return out;
    }

    // Lists only audio tracks as "id=on" or "id=off" in the stream's order; a null stream gives an
    // empty list rather than failing.
    QStringList trackStates(const rtc::MediaStreamPtr &stream) const
    {
        QStringList out;
        if (stream) {
            for (const auto &t : stream->getAudioTracks())
                out << t->id() + (t->enabled() ? QStringLiteral("=on") : QStringLiteral("=off"));
        }
        return out;
    }
};

// True only when the capture throws a WebRtcError; a timeout's runtime_error or any other
// exception still escapes and fails the test.
bool startFails(SendingManager &s, CaptureRequest request = {})
{
    try {
        s.start(std::move(request));
    } catch (const rtc::WebRtcError &) {
        return true;
    }
    return false;
}

} // namespace

// Each slot builds its own fixture, so no engine log, stream or connection carries over between
// tests or data rows.
class WebRtcManagerSendTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Walks one full capture with microphone, fps 60 and a chosen source, and checks the engine
    // sees every step in one fixed order, from source listing to the local description.
    void capturesAndOffersStepByStep()
    {
        SendingManager s;
        // The offer carries an fmtp line ending in useinbandfec=1, so the expected local
        // description shows where the stereo parameters are appended.
        s.engine.offerSdp = QStringLiteral("a=fmtp:111 minptime=10;useinbandfec=1");
        // Source "screen:B" is in the fixture's list, so the request is expected to name it
        // exactly and carry the asked frame rate.
        const auto stream =
            s.start({.microphone = true, .fps = 60, .sourceId = QStringLiteral("screen:B")});
        // The screen capture's stream is the one every captured track is added to, and its id is
        // what the addTrack entries name.
        QCOMPARE(stream->id(), QStringLiteral("display"));
        QCOMPARE(
            s.engine.log,
            QStringList({
                QStringLiteral("getDesktopSources screen,virtual"),
                QStringLiteral(R"(getDisplayMedia {"audio":true,"video":{"deviceId":{"exact":)"
                               R"("screen:B"},"mandatory":{"frameRate":60}}})"),
                QStringLiteral("getUserMedia ") + systemSoundMap,
                QStringLiteral("track.setEnabled sys1-audio 1"),
                QStringLiteral("stream.addTrack display sys1-audio"),
                QStringLiteral("getUserMedia ") + microphoneMap,
                QStringLiteral("track.setEnabled mic2-audio 1"),
                QStringLiteral("stream.addTrack display mic2-audio"),
                QStringLiteral(
                    "createPeerConnection [stun:stun.test.invalid:3478] unified-plan {}"),
                // Audio before video, each track once, all in the display stream.
                QStringLiteral("addTrack sys1-audio [display]"),
                QStringLiteral("addTrack mic2-audio [display]"),
                QStringLiteral("addTrack screen-video [display]"),
                QStringLiteral("getSenders"),
                QStringLiteral("sender.setParameters screen-video maintain-framerate "
                               "{fps=60 max=6000000 min=1000000 scale=-}"),
                QStringLiteral("getTransceivers"),
                QStringLiteral("getRtpSenderCapabilities video"),
                QStringLiteral("setCodecPreferences screen-video "
                               "video/H264;profile-level-id=42e01f,"
                               "video/h264;profile-level-id=640c1f"),
                QStringLiteral(R"(createOffer {"offerToReceiveAudio":0,"offerToReceiveVideo":0})"),
                QStringLiteral("setLocalDescription offer a=fmtp:111 minptime=10;useinbandfec=1;"
                               "stereo=1;sprop-stereo=1;maxaveragebitrate=192000"),
            }));
        // The stream handed back by start is the same object the manager stores as its display
        // stream.
        QCOMPARE(s.manager.displayStream(), stream);
        // The system sound is captured before the microphone, so the fake's numbering gives it
        // "sys1" and the microphone "mic2".
        QCOMPARE(s.manager.systemAudioStream()->id(), QStringLiteral("sys1"));
        QCOMPARE(s.manager.microphoneStream()->id(), QStringLiteral("mic2"));
        QVERIFY(s.manager.peerConnection());
    }

    // Rows pair the capture choices with the exact screen request expected and how many separate
    // sound captures follow it.
    void screenRequestFollowsTheChoices_data()
    {
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<QVariant>("sourceId");
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("userMediaCalls");

        // An invalid QVariant stands for no source at all; the test turns it into std::nullopt
        // when building the request.
        const QVariant none;
        // A listed source is asked for exactly by its id, with the default frame rate.
        QTest::newRow("listed source")
            << true << QVariant(QStringLiteral("screen:A")) << false
            << QStringLiteral(R"({"audio":true,"video":{"deviceId":{"exact":"screen:A"},)"
                              R"("mandatory":{"frameRate":30}}})")
            << 1;
        QTest::newRow("no source")
            << true << none << false
            << QStringLiteral(R"({"audio":true,"video":)") + screenMap30 + u'}' << 1;
        // An id missing from the list is treated like no id: the request carries only the frame
        // rate.
        QTest::newRow("unknown source")
            << true << QVariant(QStringLiteral("screen:Z")) << false
            << QStringLiteral(R"({"audio":true,"video":)") + screenMap30 + u'}' << 1;
        // When listing the sources fails the capture still goes on, but without naming a device,
        // since the id cannot be checked.
        QTest::newRow("listing fails")
            << true << QVariant(QStringLiteral("screen:A")) << true
            << QStringLiteral(R"({"audio":true,"video":)") + screenMap30 + u'}' << 1;
        // The system sound off: the screen request asks for none, and none is captured.
        QTest::newRow("system sound off")
            << false << none << false
            << QStringLiteral(R"({"audio":false,"video":)") + screenMap30 + u'}' << 0;
    }

    // Checks both the single screen request sent and whether a separate system sound capture
    // follows it.
    void screenRequestFollowsTheChoices()
    {
        QFETCH(bool, systemAudio);
        QFETCH(QVariant, sourceId);
        QFETCH(bool, listingFails);
        QFETCH(QString, request);
        QFETCH(int, userMediaCalls);
        SendingManager s;
        // Makes the source listing fail for this row only.
        if (listingFails)
            s.engine.failing << QStringLiteral("getDesktopSources");
        // Only the system sound choice and the source id are set; every other field of the request
        // keeps its default.
        s.start({.systemAudio = systemAudio,
                 .sourceId = sourceId.isValid() ? std::optional<QString>(sourceId.toString())
                                                : std::nullopt});
        // Exactly one screen request is expected in every row, since none of them fails.
        QCOMPARE(s.calls(QStringLiteral("getDisplayMedia")),
                 QStringList{QStringLiteral("getDisplayMedia ") + request});
        // One separate sound capture when the system sound is on, none when it is off, because the
        // microphone stays off in every row.
        QCOMPARE(s.calls(QStringLiteral("getUserMedia")).size(), userMediaCalls);
        // The stored system sound stream exists exactly when a separate sound capture was made.
        QCOMPARE(s.manager.systemAudioStream() != nullptr, userMediaCalls > 0);
    }

    // The fallback chain for the screen: first the full request naming the device, then without
    // audio or device, then a bare video-only request.
    void screenRequestsFallBack_data()
    {
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("requests");
        const QString first = QStringLiteral(R"(getDisplayMedia {"audio":true,"video":)"
                                             R"({"deviceId":{"exact":"screen:A"},)"
                                             R"("mandatory":{"frameRate":30}}})");
        const QString second =
            QStringLiteral(R"(getDisplayMedia {"audio":false,"video":)") + screenMap30 + u'}';
        const QString third = QStringLiteral(R"(getDisplayMedia {"audio":false,"video":true})");
        // With the first request failing, the chain stops at the second request, which succeeds.
        QTest::newRow("first fails")
            << QStringList{QStringLiteral("getDisplayMedia#1")} << QStringList{first, second};
        // With both first requests failing, the third, bare request is made and succeeds.
        QTest::newRow("two fail") << QStringList{QStringLiteral("getDisplayMedia#1"),
                                                 QStringLiteral("getDisplayMedia#2")}
                                  << QStringList{first, second, third};
    }

    // A display stream exists at the end of every row, whichever request in the chain succeeded.
    void screenRequestsFallBack()
    {
        QFETCH(QStringList, failing);
        QFETCH(QStringList, requests);
        SendingManager s;
        // Each listed failure is passed straight to the engine.
        for (const auto &f : failing)
            s.engine.failing << f;
        s.start({.sourceId = QStringLiteral("screen:A")});
        QCOMPARE(s.calls(QStringLiteral("getDisplayMedia")), requests);
        QVERIFY(s.manager.displayStream());
    }

    // The entry that makes a monitor for the TV: the request names its size; one that fails is
    // not replaced by the main screen (the user chose to keep that one to themselves); and the
    // receiver's screen size reaches the monitor's track, while another screen's track is left
    // as it is.
    void aMonitorForTheTvIsAskedWithItsSizeAndNeverFallsBack()
    {
        // Adds a virtual screen with no name as a third source.
        SendingManager s;
        s.engine.desktopSources.push_back(
            {u"virtual:tv"_qs, QString(), rtc::DesktopSource::Type::VirtualScreen});
        // The receiver's screen size is part of this request, so width and height are expected
        // beside the frame rate.
        s.start({.systemAudio = false, .sourceId = u"virtual:tv"_qs, .screenSize = {1280, 720}});
        QCOMPARE(s.calls(u"getDisplayMedia"_qs),
                 QStringList{uR"(getDisplayMedia {"audio":false,"video":{"deviceId":{"exact":)"
                             R"("virtual:tv"},"mandatory":{"frameRate":30},"width":1280,)"
                             R"("height":720}})"_qs});
        // fitScreen puts the receiver's new size on the monitor's video track through
        // applyConstraints.
        QVERIFY(waitFor(s.manager.fitScreen({1920, 1080}), 5s));
        QCOMPARE(s.calls(u"track.applyConstraints"_qs),
                 QStringList{
                     u"track.applyConstraints screen-video {\"width\":1920,\"height\":1080}"_qs});

        // A second fixture whose screen requests all fail, with the virtual source chosen.
        SendingManager failing;
        failing.engine.desktopSources.push_back(
            {u"virtual:tv"_qs, QString(), rtc::DesktopSource::Type::VirtualScreen});
        failing.engine.failing << u"getDisplayMedia"_qs;
        QVERIFY(startFails(failing, {.sourceId = u"virtual:tv"_qs}));
        // A single request: a monitor for the TV is not followed by the smaller requests that
        // would share another screen.
        QCOMPARE(failing.calls(u"getDisplayMedia"_qs).size(), 1);

        // A screen that exists keeps its size: nothing is asked of its track.
        SendingManager plain;
        // Any constraints call on this fixture would fail, so the check below tells whether
        // fitScreen asked anything of the track.
        plain.engine.failing << u"track.applyConstraints"_qs;
        plain.start({.sourceId = u"screen:A"_qs});
        // Starts true so the false seen below must come from the finished task, not from the
        // initial value.
        bool fitted = true;
        QVERIFY(waitFor(plain.manager.fitScreen({1920, 1080}), 5s, &fitted));
        QVERIFY(!fitted);
    }

    // A refusal in the desktop's dialog ends the capture at once: the smaller requests would put
    // the same question to the user again.
    void refusedScreenIsNotAskedAgain()
    {
        // The fake refuses the first screen request, standing for the user turning down the
        // dialog.
        SendingManager s;
        s.engine.refusing << QStringLiteral("getDisplayMedia");
        QVERIFY(startFails(s));
        QCOMPARE(s.calls(QStringLiteral("getDisplayMedia")).size(), 1);
        // The refusal leaves no display stream stored and no connection made.
        QVERIFY(!s.manager.displayStream());
        QVERIFY(s.calls(QStringLiteral("createPeerConnection")).isEmpty());
    }

    // Nothing chosen in the desktop's dialog, or no service to ask: a smaller request would put
    // the same question again, or fail the same way.
    void cancelledOrUnavailableScreenIsNotAskedAgain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cancelled") << u"cancelled"_qs;
        QTest::newRow("unavailable") << u"unavailable"_qs;
    }

    void cancelledOrUnavailableScreenIsNotAskedAgain()
    {
        // The row picks which of the fake's lists the screen request is put in: the cancelling one
        // or the unavailable one.
        QFETCH(QString, kind);
        SendingManager s;
        (kind == u"cancelled"_qs ? s.engine.cancelling : s.engine.unavailable)
            << QStringLiteral("getDisplayMedia");
        // QFAIL inside the try ends the test function at once if the capture unexpectedly
        // succeeds.
        try {
            s.start();
            QFAIL("the capture started");
        } catch (const rtc::WebRtcError &e) {
            // The error kind tells a cancelled dialog apart from a missing service, and is
            // expected to match the row.
            QCOMPARE(e.kind(), kind == u"cancelled"_qs ? rtc::WebRtcError::Cancelled
                                                       : rtc::WebRtcError::Unavailable);
        }
        // One request only: neither kind goes on to the smaller requests of the fallback chain.
        QCOMPARE(s.calls(QStringLiteral("getDisplayMedia")).size(), 1);
        QVERIFY(s.calls(QStringLiteral("createPeerConnection")).isEmpty());
    }

    // Stopped while the desktop asks which screen to share: the question is called off.
    void disposeWhileAskingCallsTheCaptureOff()
    {
        // Operations suspend in the fake, and the hook below runs while one is still waiting.
        SendingManager s;
        s.engine.suspending = true;
        bool disposed = false;
        // Disposes once, during the screen request, while the desktop dialog would still be open.
        s.engine.onSuspend = [&](const QString &operation) {
            if (operation == u"getDisplayMedia"_qs && !disposed) {
                disposed = true;
                s.manager.dispose();
            }
        };
        startFails(s); // how the rest of the start treats a disposed manager is not looked at here
        // The pending screen request is cancelled exactly once.
        QCOMPARE(s.calls(QStringLiteral("cancelCaptures")).size(), 1);

        // A dispose after the capture has come back has nothing to call off.
        SendingManager later;
        later.start();
        QVERIFY(waitFor(later.manager.dispose(), 5s));
        QVERIFY(later.calls(QStringLiteral("cancelCaptures")).isEmpty());
    }

    // All three requests of the fallback chain fail, so three calls are expected, and the capture
    // fails without storing a stream or making a connection.
    void noScreenAtAllFailsAndStoresNothing()
    {
        SendingManager s;
        s.engine.failing << QStringLiteral("getDisplayMedia");
        QVERIFY(startFails(s));
        QCOMPARE(s.calls(QStringLiteral("getDisplayMedia")).size(), 3);
        QVERIFY(!s.manager.displayStream());
        QVERIFY(!s.manager.peerConnection());
        QVERIFY(s.calls(QStringLiteral("createPeerConnection")).isEmpty());
    }

    // Two cases for the computer's sound: the first request failing and the plain request
    // succeeding, then every request failing.
    void systemSoundFallsBackThenGoesOnWithout()
    {
        {
            SendingManager s;
            // The system sound's first request fails, so the plain audio-only request follows and
            // succeeds.
            s.engine.failing << QStringLiteral("getUserMedia#1");
            s.start();
            QCOMPARE(s.calls(QStringLiteral("getUserMedia")),
                     QStringList({QStringLiteral("getUserMedia ") + systemSoundMap,
                                  QStringLiteral(R"(getUserMedia {"audio":true,"video":false})")}));
            QVERIFY(s.manager.systemAudioStream());
        }
        {
            // Declared before the fixture so the capture ends after the manager is destroyed, and
            // messages from its teardown are still caught.
            LogCapture log;
            SendingManager s;
            s.engine.failing << QStringLiteral("getUserMedia");
            s.start();
            // Exactly one non-debug message in the category, carrying the engine's error text.
            QCOMPARE(LogCapture::lines,
                     QStringList{QStringLiteral("Audio capture fallback error: getUserMedia failed "
                                                "(test)")});
            QVERIFY(!s.manager.systemAudioStream());
            // Without system sound, only the screen's video track goes onto the connection, and
            // the offer is still made.
            QCOMPARE(s.calls(QStringLiteral("addTrack")),
                     QStringList{QStringLiteral("addTrack screen-video [display]")});
            QVERIFY(s.manager.peerConnection()->localDescription());
        }
    }

    void deniedMicrophoneLeavesSharingRunning()
    {
        LogCapture log;
        SendingManager s;
        // With system sound on, the second sound capture is the microphone's, so only the
        // microphone request fails here.
        s.engine.failing << QStringLiteral("getUserMedia#2");
        s.start({.microphone = true});
        QCOMPARE(LogCapture::lines, QStringList{QStringLiteral(
                                        "Microphone capture error: getUserMedia failed (test)")});
        // The microphone failure is logged and leaves the system sound and the offer in place.
        QVERIFY(!s.manager.microphoneStream());
        QVERIFY(s.manager.systemAudioStream());
        QVERIFY(s.manager.peerConnection()->localDescription());
    }

    void screenWithItsOwnSoundNeedsNoSeparateCapture()
    {
        SendingManager s;
        // The fake gives the screen capture its own audio track.
        s.engine.displayHasAudio = true;
        s.start({.microphone = true});
        // Only the microphone is captured separately; the screen's sound replaces the separate
        // system sound capture.
        QCOMPARE(s.calls(QStringLiteral("getUserMedia")),
                 QStringList{QStringLiteral("getUserMedia ") + microphoneMap});
        QVERIFY(!s.manager.systemAudioStream());
        // The screen's audio track is still sent first and the video track last, as in the full
        // capture.
        QCOMPARE(s.calls(QStringLiteral("addTrack")),
                 QStringList({QStringLiteral("addTrack screen-audio [display]"),
                              QStringLiteral("addTrack mic1-audio [display]"),
                              QStringLiteral("addTrack screen-video [display]")}));
        // The screen's own sound is system sound: its switch reaches it, the microphone's not.
        s.manager.setSystemAudioEnabled(false);
        // Only the screen's audio track goes off; the microphone track, in the same display
        // stream, stays on.
        QCOMPARE(
            s.trackStates(s.manager.displayStream()),
            QStringList({QStringLiteral("screen-audio=off"), QStringLiteral("mic1-audio=on")}));
    }

    void failedAdditionToTheDisplayStreamStillSendsTheTrack()
    {
        SendingManager s;
        // Adding tracks to the display stream fails every time.
        s.engine.failing << QStringLiteral("stream.addTrack");
        s.start({.microphone = true});
        // Every track still reaches the connection, but in this case video comes first and the
        // audio tracks follow.
        QCOMPARE(s.calls(QStringLiteral("addTrack")),
                 QStringList({QStringLiteral("addTrack screen-video [display]"),
                              QStringLiteral("addTrack sys1-audio [display]"),
                              QStringLiteral("addTrack mic2-audio [display]")}));
    }

    // The same limits go onto every encoding the sender reports, and a sender with no encodings
    // still gets a parameters call with an empty list.
    void encoderLimits_data()
    {
        QTest::addColumn<int>("encodings");
        QTest::addColumn<QString>("call");
        QTest::newRow("two encodings")
            << 2
            << QStringLiteral("sender.setParameters screen-video maintain-framerate "
                              "{fps=30 max=6000000 min=1000000 scale=-},"
                              "{fps=30 max=6000000 min=1000000 scale=-}");
        QTest::newRow("no encodings")
            << 0 << QStringLiteral("sender.setParameters screen-video maintain-framerate ");
    }

    void encoderLimits()
    {
        QFETCH(int, encodings);
        QFETCH(QString, call);
        SendingManager s;
        // The number of encodings the fake's video sender reports.
        s.engine.senderEncodings = encodings;
        s.start();
        // Only the video sender is tuned.
        QCOMPARE(s.calls(QStringLiteral("sender.setParameters")), QStringList{call});
    }

    // One row per tuning or codec step, each made to fail on its own.
    void tuningAndCodecFailuresAreIgnored_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("getSenders") << QStringLiteral("getSenders");
        QTest::newRow("setParameters") << QStringLiteral("sender.setParameters");
        QTest::newRow("getTransceivers") << QStringLiteral("getTransceivers");
        QTest::newRow("capabilities") << QStringLiteral("getRtpSenderCapabilities");
        QTest::newRow("setCodecPreferences") << QStringLiteral("setCodecPreferences");
    }

    // A failure in any of these steps is expected to leave the offer and the local description in
    // place.
    void tuningAndCodecFailuresAreIgnored()
    {
        QFETCH(QString, failing);
        SendingManager s;
        s.engine.failing << failing;
        s.start();
        QCOMPARE(s.calls(QStringLiteral("createOffer")).size(), 1);
        QVERIFY(s.manager.peerConnection()->localDescription());
    }

    // Without any H264 codec the preference call is skipped entirely instead of being made with an
    // empty list.
    void withoutH264NoPreferenceIsSet()
    {
        SendingManager s;
        s.engine.videoCapabilities.codecs = {codec("video/VP8", ""), codec("video/AV1", "")};
        s.start();
        QVERIFY(s.calls(QStringLiteral("setCodecPreferences")).isEmpty());
        QCOMPARE(s.calls(QStringLiteral("createOffer")).size(), 1);
    }

    // The stereo parameters follow every "useinbandfec=1" in the offer, whatever its payload type;
    // an offer without one is left unchanged, and an empty offer stays empty.
    void sdpRewrite_data()
    {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<QString>("local");
        // The exact suffix expected after each match, in this order.
        const QString stereo = QStringLiteral(";stereo=1;sprop-stereo=1;maxaveragebitrate=192000");
        QTest::newRow("two occurrences")
            << QStringLiteral("a=fmtp:111 useinbandfec=1\r\na=fmtp:112 x=2;useinbandfec=1\r\n")
            << QStringLiteral("a=fmtp:111 useinbandfec=1") + stereo +
                   QStringLiteral("\r\na=fmtp:112 x=2;useinbandfec=1") + stereo +
                   QStringLiteral("\r\n");
        QTest::newRow("none") << QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n")
                              << QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
        QTest::newRow("empty") << QString() << QString();
    }

    void sdpRewrite()
    {
        QFETCH(QString, offer);
        QFETCH(QString, local);
        SendingManager s;
        s.engine.offerSdp = offer;
        s.start();
        // The local description holds the rewritten text, not the engine's offer as it came.
        QCOMPARE(s.manager.peerConnection()->localDescription()->sdp, local);
        // The rewrite keeps the description's type as "offer".
        QCOMPARE(s.manager.peerConnection()->localDescription()->type, QStringLiteral("offer"));
    }

    // Failures from connection setup onward: the caller gets the error, but the captured streams
    // stay stored until dispose.
    void connectionFailuresReachTheCallerAndKeepTheStreams_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("createPeerConnection") << QStringLiteral("createPeerConnection");
        QTest::newRow("addTrack") << QStringLiteral("addTrack");
        QTest::newRow("createOffer") << QStringLiteral("createOffer");
        QTest::newRow("setLocalDescription") << QStringLiteral("setLocalDescription");
    }

    void connectionFailuresReachTheCallerAndKeepTheStreams()
    {
        QFETCH(QString, failing);
        SendingManager s;
        s.engine.failing << failing;
        QVERIFY(startFails(s));
        QVERIFY(s.manager.displayStream());
        QVERIFY(s.manager.systemAudioStream());
        // dispose clears the stored display stream and stops the screen's video track exactly
        // once.
        QVERIFY(waitFor(s.manager.dispose(), 5s));
        QVERIFY(!s.manager.displayStream());
        QVERIFY(s.calls(QStringLiteral("track.stop screen-video")).size() == 1);
    }

    // An answer before any connection is a no-op; with a connection it sets the remote
    // description; a malformed one throws.
    void answerIsAppliedOnlyWithAConnection()
    {
        SendingManager s;
        QVERIFY(
            waitFor(s.manager.handleAnswer(Json{{"sdp", "v=0 answer"}, {"type", "answer"}}), 5s));
        // Nothing at all was asked of the engine by the answer made before the capture.
        QVERIFY(s.engine.log.isEmpty());
        s.start();
        QVERIFY(
            waitFor(s.manager.handleAnswer(Json{{"sdp", "v=0 answer"}, {"type", "answer"}}), 5s));
        // The answer's type and sdp reach setRemoteDescription as given.
        QCOMPARE(s.engine.log.last(), QStringLiteral("setRemoteDescription answer v=0 answer"));
        // An sdp that is a number and no type make handleAnswer throw a WebRtcError.
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError,
                                 waitFor(s.manager.handleAnswer(Json{{"sdp", 5}}), 5s));
    }

    // Each switch reaches its own source only: a muted microphone stays muted when the computer's
    // sound comes back, and silencing the computer's sound leaves the microphone alone.
    void eachSwitchActsOnItsOwnSource()
    {
        // Microphone and system sound, so the display stream holds both audio tracks.
        SendingManager s;
        s.start({.microphone = true});
        // The display stream is kept in a local so each check reads the same stream's tracks.
        const auto display = s.manager.displayStream();
        s.manager.setMicrophoneEnabled(false);
        QCOMPARE(s.trackStates(display),
                 QStringList({QStringLiteral("sys1-audio=on"), QStringLiteral("mic2-audio=off")}));
        s.manager.setSystemAudioEnabled(false);
        QCOMPARE(s.trackStates(display),
                 QStringList({QStringLiteral("sys1-audio=off"), QStringLiteral("mic2-audio=off")}));
        s.manager.setSystemAudioEnabled(true);
        QCOMPARE(s.trackStates(display),
                 QStringList({QStringLiteral("sys1-audio=on"), QStringLiteral("mic2-audio=off")}));
        // Turning the microphone back on and the system sound off leaves each in its own state.
        s.manager.setMicrophoneEnabled(true);
        s.manager.setSystemAudioEnabled(false);
        QCOMPARE(s.trackStates(display),
                 QStringList({QStringLiteral("sys1-audio=off"), QStringLiteral("mic2-audio=on")}));
        // The system sound stream's own track is the same one switched in the display stream.
        QCOMPARE(s.trackStates(s.manager.systemAudioStream()),
                 QStringList{QStringLiteral("sys1-audio=off")});
    }

    // Switches before any capture, and switches after a capture without sound tracks, each find no
    // track and call nothing on the engine.
    void switchesWithoutStreamsDoNothing()
    {
        SendingManager s;
        s.manager.setMicrophoneEnabled(true);
        s.manager.setSystemAudioEnabled(true);
        // The system sound is off and the microphone is not asked for, so the display stream has
        // no audio track to switch.
        s.start({.systemAudio = false});
        s.manager.setMicrophoneEnabled(false);
        s.manager.setSystemAudioEnabled(false);
        QVERIFY(s.calls(QStringLiteral("track.setEnabled")).isEmpty());
    }

    // dispose() while a step of the capture waits: the step that resumes finds the manager
    // disposed, fills nothing in again, stops what it still held, and nothing further is asked
    // of the engine or sent. The same rule as the receiving side's.
    void disposeWhileCapturing_data()
    {
        // One row per engine operation the capture can be waiting in when dispose comes.
        QTest::addColumn<QString>("when");
        for (const char *op :
             {"getDesktopSources", "getDisplayMedia", "getUserMedia", "stream.addTrack",
              "createPeerConnection", "addTrack", "getSenders", "sender.setParameters",
              "getTransceivers", "createOffer", "setLocalDescription"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void disposeWhileCapturing()
    {
        QFETCH(QString, when);
        SendingManager s;
        s.engine.suspending = true;
        // The log size when dispose was started; entries from that point on may only be teardown.
        int disposedAt = -1;
        // Holds the dispose task so the task object outlives the hook that starts it.
        std::optional<QCoro::Task<>> disposing;
        s.engine.onSuspend = [&](const QString &operation) {
            // Acts only on the chosen operation, and only the first time it suspends.
            if (operation != when || disposedAt >= 0)
                return;
            disposedAt = int(s.engine.log.size());
            disposing.emplace(s.manager.dispose());
        };
        bool threw = false;
        try {
            s.start({.microphone = true});
        } catch (const rtc::WebRtcError &) {
            threw = true;
        }
        QVERIFY2(disposedAt >= 0, "the operation was never reached");
        QVERIFY(threw);
        // Waits until no engine operation is left suspended.
        QTRY_COMPARE(s.engine.waiting, 0);
        // Cleared so later engine calls are not intercepted.
        s.engine.onSuspend = nullptr;

        // Whatever step dispose hit, no stream and no connection stay stored.
        QVERIFY(!s.manager.displayStream() && !s.manager.systemAudioStream() &&
                !s.manager.microphoneStream() && !s.manager.peerConnection());
        // After the step that was waiting, only teardown (a screen request still open in the
        // desktop's dialog is cancelled).
        static const QStringList teardown = {
            QStringLiteral("cancelCaptures"), QStringLiteral("track.stop"),
            QStringLiteral("track.dispose"),  QStringLiteral("stream.dispose"),
            QStringLiteral("pc.close"),       QStringLiteral("pc.dispose")};
        // The operation name is the first word of each entry.
        for (const QString &entry : s.engine.log.mid(disposedAt)) {
            const QString operation = entry.section(QLatin1Char(' '), 0, 0);
            QVERIFY2(teardown.contains(operation), qPrintable(entry));
        }
        // What was captured is stopped, whoever held it; a connection that was made is closed.
        const QString log = s.engine.log.join(QLatin1Char('\n'));
        // Once a screen request was made, the screen's video track must be stopped, whoever held
        // it when dispose came.
        if (!s.calls(QStringLiteral("getDisplayMedia")).isEmpty())
            QVERIFY2(log.contains(QStringLiteral("track.stop screen-video")), qPrintable(log));
        // Every connection the fake handed out was closed.
        for (const auto &pc : s.engine.connections)
            QVERIFY(pc->closed);
        // Used once: a disposed manager starts nothing.
        QVERIFY(startFails(s));
    }

    // A second capture on the same manager (a re-pairing of the same share) is refused and
    // leaves the first one's stream and connection as they are.
    void captureRunsOncePerManager()
    {
        // A first capture that succeeds; its stream, connection and log length are kept for
        // comparison.
        SendingManager s;
        const auto stream = s.start();
        const auto pc = s.manager.peerConnection();
        // The log length after the first capture; the refused second one must add nothing to it.
        const int calls = int(s.engine.log.size());
        QVERIFY(startFails(s));
        QCOMPARE(int(s.engine.log.size()), calls);
        QCOMPARE(s.manager.displayStream(), stream);
        QCOMPARE(s.manager.peerConnection(), pc);
        // The cast to the fake type only reads its closed flag.
        QVERIFY(!std::static_pointer_cast<FakePeerConnection>(pc)->closed);
    }

    // Which device each sound capture opens is said outright, not read from its processing.
    void soundCapturesNameTheirDevice_data()
    {
        // Rows give the two sound choices, one optional failure, and the devices the fake expects
        // to be named, in order.
        QTest::addColumn<bool>("systemAudio");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("devices");
        const QString none;
        QTest::newRow("system sound") << true << false << none << QStringList{u"system"_qs};
        QTest::newRow("microphone") << false << true << none << QStringList{u"microphone"_qs};
        QTest::newRow("both") << true << true << none
                              << QStringList{u"system"_qs, u"microphone"_qs};
        // A failed first system sound request and its fallback both name the system device.
        QTest::newRow("system sound through its fallback")
            << true << false << u"getUserMedia#1"_qs << QStringList{u"system"_qs, u"system"_qs};
        // With neither sound source chosen, no sound capture names a device.
        QTest::newRow("neither") << false << false << none << QStringList{};
    }
    void soundCapturesNameTheirDevice()
    {
        QFETCH(bool, systemAudio);
        QFETCH(bool, microphone);
        QFETCH(QString, failing);
        QFETCH(QStringList, devices);
        SendingManager s;
        // An empty string in the row means no failure is set up.
        if (!failing.isEmpty())
            s.engine.failing << failing;
        s.start({.systemAudio = systemAudio, .microphone = microphone});
        // The fake records the device each sound capture names, in order of the captures.
        QCOMPARE(s.engine.soundSources, devices);
    }

    void microphoneFailureIsKept()
    {
        SendingManager s;
        // With system sound on, the second sound capture is the microphone's, so only it fails.
        s.engine.failing << QStringLiteral("getUserMedia#2");
        s.start({.microphone = true});
        QVERIFY(!s.manager.microphoneStream());
        // The engine's error text is stored for the microphone.
        QCOMPARE(s.manager.microphoneError(), QStringLiteral("getUserMedia failed (test)"));
        SendingManager fine;
        fine.start({.microphone = true});
        QVERIFY(fine.manager.microphoneStream());
        // A microphone captured without trouble leaves the stored error empty.
        QVERIFY(fine.manager.microphoneError().isEmpty());
    }

    // The offer and then every local candidate are handed out, in order, as the receiver reads
    // them; the capture starts once the offer is out, not before.
    void offerAndCandidatesAreHandedOut()
    {
        // The offer's fmtp text ends in useinbandfec=1, so the offer handed out carries the stereo
        // suffix.
        SendingManager s;
        s.engine.offerSdp = QStringLiteral("o=1 useinbandfec=1");
        // Starts true so only the handler's reading at the moment of the offer can clear it.
        bool startedBeforeTheOffer = true;
        QObject::connect(&s.manager, &SendingConnection::offerReady, &s.manager, [&] {
            // Read inside the offer handler, so it shows the connection's state at the moment the
            // offer goes out.
            startedBeforeTheOffer = s.engine.lastPeerConnection->sendingStarted;
        });
        s.start({.systemAudio = false});
        QVERIFY(!startedBeforeTheOffer);
        QVERIFY(s.engine.lastPeerConnection->sendingStarted);
        // A full candidate is handed out with its candidate line, mid and line index.
        s.engine.lastPeerConnection->onIceCandidate(
            {QStringLiteral("candidate:1 1 udp 1 127.0.0.1 5000 typ host"), QStringLiteral("0"),
             0});
        // A candidate with all fields empty is handed out too, as JSON nulls.
        s.engine.lastPeerConnection->onIceCandidate({std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(s.outgoing,
                 QStringList({u"offer o=1 useinbandfec=1;stereo=1;sprop-stereo=1;"
                              u"maxaveragebitrate=192000"_qs,
                              uR"(ice {"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host",)"
                              uR"("sdpMid":"0","sdpMLineIndex":0})"_qs,
                              uR"(ice {"candidate":null,"sdpMid":null,"sdpMLineIndex":null})"_qs}));
        // descriptionPayload turns a description into the sdp and type fields the receiver reads.
        QCOMPARE(MediaConnection::descriptionPayload({u"v=0"_qs, u"offer"_qs}),
                 Json({{"sdp", "v=0"}, {"type", "offer"}}));
    }

    // Held (made ahead of the pairing): nothing leaves, the capture does not start, and the
    // peer's answer and candidates are refused; released, everything leaves in its order. Dropped
    // unreleased, nothing ever left.
    void heldSignalingLeavesOnlyWhenReleased()
    {
        // Held before start, so no offer is handed out during the capture.
        SendingManager s;
        s.manager.holdSignaling();
        s.start({.systemAudio = false});
        auto &pc = *s.engine.lastPeerConnection;
        // A candidate arriving while held is not handed out yet.
        pc.onIceCandidate({QStringLiteral("candidate:1"), QStringLiteral("0"), 0});
        QVERIFY(s.outgoing.isEmpty());
        QVERIFY(!pc.sendingStarted);
        // The peer's answer is refused while held, and the connection gets no remote description.
        QVERIFY_THROWS_EXCEPTION(
            rtc::WebRtcError,
            waitFor(s.manager.handleAnswer(Json{{"sdp", "v=0 answer"}, {"type", "answer"}}), 5s));
        // A peer candidate is refused while held, and none reaches the engine.
        QVERIFY_THROWS_EXCEPTION(
            rtc::WebRtcError,
            waitFor(s.manager.addCandidate(Json{{"candidate", "candidate:2"}}), 5s));
        QVERIFY(!pc.remoteDescription());
        QVERIFY(s.calls(QStringLiteral("addCandidate")).isEmpty());

        // Releasing hands out the held offer, then the held candidate, and starts sending.
        s.manager.releaseSignaling();
        QCOMPARE(s.outgoing.size(), 2);
        QVERIFY(s.outgoing[0].startsWith(u"offer "_qs));
        QVERIFY(s.outgoing[1].startsWith(u"ice "_qs));
        QVERIFY(pc.sendingStarted);
        pc.onIceCandidate({QStringLiteral("candidate:3"), QStringLiteral("0"), 0});
        // After release, a new candidate is handed out at once.
        QCOMPARE(s.outgoing.size(), 3); // from now on at once
        // An answer is now accepted and reaches the connection.
        QVERIFY(
            waitFor(s.manager.handleAnswer(Json{{"sdp", "v=0 answer"}, {"type", "answer"}}), 5s));
        QVERIFY(pc.remoteDescription());

        // A third fixture held, captured and disposed without ever being released.
        SendingManager dropped;
        dropped.manager.holdSignaling();
        dropped.start({.systemAudio = false});
        QVERIFY(waitFor(dropped.manager.dispose(), 5s));
        // The release after dispose hands out neither the offer nor the candidates.
        dropped.manager.releaseSignaling(); // too late: a disposed connection hands out nothing
        QVERIFY(dropped.outgoing.isEmpty());
        QVERIFY(!dropped.engine.lastPeerConnection->sendingStarted);
    }

    // An answer being applied when the connection is disposed or destroyed: the engine's
    // "closed" failure is no error of the caller's, and nothing of the connection is touched.
    void answerRacingDisposal_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }
    void answerRacingDisposal()
    {
        QFETCH(bool, destroy);
        // The engine is local so the connection can be reset while the engine stays; declared
        // first, it is destroyed last.
        FakeEngine engine;
        // Owned through a unique_ptr so the hook can destroy the connection mid-answer.
        auto connection = std::make_unique<SendingConnection>(&engine);
        QVERIFY(waitFor(connection->startScreenCapture({.systemAudio = false}), 5s));
        engine.suspending = true;
        std::optional<QCoro::Task<>> disposing;
        // Runs during setRemoteDescription; once the connection is reset the null check keeps the
        // hook from touching it again.
        engine.onSuspend = [&](const QString &operation) {
            if (operation != u"setRemoteDescription"_qs || !connection)
                return;
            if (destroy)
                connection.reset();
            else
                disposing.emplace(connection->dispose());
        };
        // The answer task is made before the hook can run, so it is still awaited after a
        // destroying row resets the connection.
        auto racing = connection->handleAnswer(Json{{"sdp", "v=0"}, {"type", "answer"}});
        // The engine's failure on the closed connection is not passed on: the task finishes
        // without throwing.
        QVERIFY(waitFor(std::move(racing), 5s)); // does not throw
        // Only the disposing row has a dispose task to wait for.
        if (disposing)
            QVERIFY(waitFor(std::move(*disposing), 5s));
        QTRY_COMPARE_WITH_TIMEOUT(engine.waiting, 0, 5000);
        engine.onSuspend = nullptr;
        // Either way the engine's connection ends up closed.
        QTRY_VERIFY_WITH_TIMEOUT(engine.lastPeerConnection->closed, 5000);
        // Only the disposed connection is left; a further answer to it makes no engine call.
        if (connection) {
            engine.log.clear();
            QVERIFY(
                waitFor(connection->handleAnswer(Json{{"sdp", "v=0"}, {"type", "answer"}}), 5s));
            QVERIFY(engine.log.isEmpty());
        }
    }
};

// Runs the test slots with a QCoreApplication, no GUI needed.
QTEST_GUILESS_MAIN(WebRtcManagerSendTest)
#include "tst_webrtc_manager_send.moc"
