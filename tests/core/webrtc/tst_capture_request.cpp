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
    void soundDevice_data()
    {
        QTest::addColumn<QString>("constraints");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("echoCancellation");

        // The system-sound request: every processing step explicitly off.
        QTest::newRow("system sound") << uR"({"audio":{"mandatory":{"googEchoCancellation":"false",
            "googNoiseSuppression":"false","googHighpassFilter":"false",
            "googAutoGainControl":"false"},"optional":[]},"video":false})"_qs
                                      << true << false;
        // Its fallback must stay on the output: the microphone switch may be off.
        QTest::newRow("bare fallback") << uR"({"audio":true,"video":false})"_qs << true << false;
        QTest::newRow("empty map") << uR"({"audio":{},"video":false})"_qs << true << false;
        // The microphone request asks for its echo to be cancelled.
        QTest::newRow("microphone") << uR"({"audio":{"mandatory":{"googEchoCancellation":"true",
            "googNoiseSuppression":"true","googAutoGainControl":"true"},"optional":[]},
            "video":false})"_qs << false
                                    << true;
        QTest::newRow("standard microphone")
            << uR"({"audio":{"echoCancellation":true},"video":false})"_qs << false << true;
    }

    void soundDevice()
    {
        QFETCH(QString, constraints);
        QFETCH(bool, loopback);
        QFETCH(bool, echoCancellation);
        const auto request = gstx::parseSoundRequest(Constraints::parse(constraints.toStdString()));
        QVERIFY(request.has_value());
        QCOMPARE(request->loopback, loopback);
        QCOMPARE(request->echoCancellation, echoCancellation);
    }

    void noSoundAndWrongShapes()
    {
        QVERIFY(!gstx::parseSoundRequest(Constraints::parse(R"({"audio":false})")));
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError,
                                 gstx::parseSoundRequest(Constraints::parse(R"([1])")));
        QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, gstx::parseSoundRequest(Constraints::parse(
                                                       R"({"audio":true,"video":true})")));
    }
};

QTEST_GUILESS_MAIN(CaptureRequestTest)
#include "tst_capture_request.moc"
