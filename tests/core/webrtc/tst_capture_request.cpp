// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the engine makes of the sound constraint maps that the sending side asks with: which
// device is captured is a privacy matter, so every map the manager sends is in the table.

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/capture_request.h"

#include <QTest>

using rtc::Constraints;

class CaptureRequestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The device is the caller's word alone: a processing switch never turns the microphone on
    // or off, and the output's own echo is never cancelled.
    void soundDevice_data()
    {
        QTest::addColumn<QString>("constraints");
        QTest::addColumn<bool>("systemOutput");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("echoCancellation");

        const QString systemSound = uR"({"audio":{"mandatory":{"googEchoCancellation":"false",
            "googNoiseSuppression":"false","googHighpassFilter":"false",
            "googAutoGainControl":"false"},"optional":[]},"video":false})"_qs;
        const QString microphone = uR"({"audio":{"mandatory":{"googEchoCancellation":"true",
            "googNoiseSuppression":"true","googAutoGainControl":"true"},"optional":[]},
            "video":false})"_qs;
        const QString bare = uR"({"audio":true,"video":false})"_qs;
        QTest::newRow("system sound") << systemSound << true << true << false;
        QTest::newRow("system sound, bare fallback") << bare << true << true << false;
        QTest::newRow("system sound, empty map")
            << uR"({"audio":{},"video":false})"_qs << true << true << false;
        // Asking the output's capture to cancel its echo changes neither the device nor that.
        QTest::newRow("system sound asking for echo cancellation")
            << microphone << true << true << false;
        QTest::newRow("microphone") << microphone << false << false << true;
        QTest::newRow("standard microphone")
            << uR"({"audio":{"echoCancellation":true},"video":false})"_qs << false << false << true;
        // Without echo cancellation it is still the microphone, not the output.
        QTest::newRow("microphone without processing") << systemSound << false << false << false;
        QTest::newRow("microphone, bare") << bare << false << false << true;
    }

    void soundDevice()
    {
        QFETCH(QString, constraints);
        QFETCH(bool, systemOutput);
        QFETCH(bool, loopback);
        QFETCH(bool, echoCancellation);
        const auto request = gstx::parseSoundRequest(Constraints::parse(constraints.toStdString()),
                                                     systemOutput ? rtc::SoundSource::SystemOutput
                                                                  : rtc::SoundSource::Microphone);
        QVERIFY(request.has_value());
        QCOMPARE(request->loopback, loopback);
        QCOMPARE(request->echoCancellation, echoCancellation);
    }

    void noSoundAndWrongShapes()
    {
        const auto mic = rtc::SoundSource::Microphone;
        QVERIFY(!gstx::parseSoundRequest(Constraints::parse(R"({"audio":false})"), mic));
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError,
                                 gstx::parseSoundRequest(Constraints::parse(R"([1])"), mic));
        QVERIFY_THROWS_EXCEPTION(
            rtc::WebRtcError,
            gstx::parseSoundRequest(Constraints::parse(R"({"audio":true,"video":true})"), mic));
    }
};

QTEST_GUILESS_MAIN(CaptureRequestTest)
#include "tst_capture_request.moc"
