// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The renderer seen through Qt Quick: the screens' VideoView shows the received picture, drawn by
// GStreamer's GL item or by a VideoOutput, letterboxed to fit and filling the view to cover, in
// the right colours; and the frames the renderer hands out are no larger than the views draw them.
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "host_window.h"
#include "support/coro_wait.h"
#include "test_sender.h"
#include "ui/glimmora_app.h"
#include "ui/video_view_binding.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using glimmora::Json;

using namespace std::chrono_literals;

namespace {

// One window for every case, as the application has one: with the basic render loop, a GL item
// in a second window cannot share that window's context (GLX fails to make the shared context)
// and its view falls back to a VideoOutput.
const char *const windowScene = R"(
import QtQuick
Window { width: 400; height: 400; visible: true; color: "#ff00ff" }
)";
const char *const viewScene = R"(
import QtQuick
import Glimmora
VideoView { anchors.fill: parent }
)";

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class VideoOutputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("Video is drawn only on a real display (run under scripts/with-test-env.sh)");
        rtc::EngineOptions options =
            rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
        options.stunServer.clear();
        options.localAddresses = {QStringLiteral("127.0.0.1")};
        rtc::initialize(options);
        GlimmoraApp::prepareEngine(_qml);
        QQmlComponent component(&_qml);
        component.setData(windowScene, QUrl());
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanupTestCase()
    {
        _window.reset();
        rtc::Engine::install(nullptr);
    }

    void fillModes_data()
    {
        QTest::addColumn<bool>("gl"); // GStreamer's GL item, else Qt's VideoOutput
        QTest::addColumn<bool>("cover");
        QTest::addColumn<QColor>("topMiddle"); // what the window shows at (200, 10)
        QTest::addColumn<QSize>("sent");
        QTest::addColumn<QString>("codec");
        const QColor window(255, 0, 255);
        const QColor green(0, 191, 0);
        for (const bool gl : {false, true}) {
            const char *view = gl ? "GL item" : "VideoOutput";
            // A 16:9 picture in a square: fitted, it leaves the window's colour above and below;
            // covering, it fills the window, the top of its green bar at the top.
            QTest::addRow("%s, fit", view)
                << gl << false << window << QSize(640, 360) << u"H264"_qs;
            QTest::addRow("%s, cover", view)
                << gl << true << green << QSize(640, 360) << u"H264"_qs;
            // Encoders tag a high-definition picture with another colour matrix (BT.709) than a
            // small one (BT.601); drawn with the wrong one, yellow turns green-yellow and red
            // orange. A browser's VP8 is BT.601 at every size, though its decoder guesses BT.709
            // for HD.
            QTest::addRow("%s, fit, 1280x720", view)
                << gl << false << window << QSize(1280, 720) << u"H264"_qs;
            QTest::addRow("%s, fit, 1280x720 VP8", view)
                << gl << false << window << QSize(1280, 720) << u"VP8"_qs;
        }
    }

    void fillModes()
    {
        QFETCH(bool, gl);
        QFETCH(bool, cover);
        QFETCH(QColor, topMiddle);
        QFETCH(QSize, sent);
        QFETCH(QString, codec);

        if (gl && !rtc::Engine::instance()->prepareVideoItems())
            QSKIP("GStreamer's Qt GL item is not installed (gstreamer1.0-qt6, gstreamer1.0-gl)");
        qputenv("GLIMMORA_VIDEO_VIEW", gl ? "gl" : "sink");
        GlimmoraApp::prepareEngine(_qml); // the way is chosen again, for the views made from now
        QQmlComponent component(&_qml);
        component.setData(viewScene, QUrl());
        QQuickWindow *window = _window.get();
        std::unique_ptr<QQuickItem> view(
            qobject_cast<QQuickItem *>(component.beginCreate(_qml.rootContext())));
        QVERIFY2(view, qPrintable(component.errorString()));
        view->setParentItem(window->contentItem());
        component.completeCreate();
        QVERIFY(view->setProperty("cover", cover));
        auto renderer = rtc::Engine::instance()->createVideoRenderer();
        QVERIFY(view->setProperty("renderer", QVariant::fromValue(renderer.get())));
        QCOMPARE(view->property("drawsWithGl").toBool(), gl);
        TestSender sender(
            {.width = sent.width(), .height = sent.height(), .videoCodec = codec, .audio = false});
        WebRtcManager manager;
        sender.onCandidate = [](int, const QString &) {}; // dropped, as before an answer
        QString offer;
        QVERIFY(waitFor(sender.createOffer(), 10s, &offer));
        rtc::RTCSessionDescription answer;
        QVERIFY(waitFor(manager.handleOffer(
                            Json{{"sdp", offer.toStdString()}, {"type", "offer"}},
                            [&](const rtc::RTCIceCandidate &c) {
                                sender.addCandidate(c.sdpMLineIndex.value_or(0),
                                                    c.candidate.value_or(QString()));
                            },
                            [&](const rtc::MediaStreamPtr &stream) {
                                if (renderer->srcObject() != stream)
                                    renderer->setSrcObject(stream);
                            }),
                        10s, &answer));
        QVERIFY(waitFor(sender.setAnswer(answer.sdp), 10s));
        QTRY_COMPARE_WITH_TIMEOUT(renderer->videoSize(), sent, 20000);

        auto pixel = [&](int x, int y) { return window->grabWindow().pixelColor(x, y); };
        const QColor green(0, 191, 0); // the middle bar of the colour bars
        QTRY_VERIFY_WITH_TIMEOUT(near(pixel(200, 200), green, 30), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(200, 10), topMiddle, 30),
                                  qPrintable(pixel(200, 10).name()), 5000);
        // Still the way the row asked for: no fallback on the way.
        QCOMPARE(view->property("drawsWithGl").toBool(), gl);
        if (!cover) {
            // Seven bars across the whole width: the second is yellow, the sixth red. The
            // encoder's first pictures are coarse (a VP8 stream's red once came out #b90114), so
            // the colours get a few seconds to settle; a wrong matrix never does.
            QColor yellow, red;
            auto barsRight = [&] {
                const QImage shown = window->grabWindow();
                yellow = shown.pixelColor(400 * 3 / 14, 200);
                red = shown.pixelColor(400 * 11 / 14, 200);
                return near(yellow, QColor(191, 191, 0), 12) && near(red, QColor(191, 0, 0), 12);
            };
            QTRY_VERIFY2_WITH_TIMEOUT(barsRight(),
                                      qPrintable(yellow.name() + u' ' + red.name()), 5000);
        }

        view.reset();
        QVERIFY(waitFor(manager.dispose(), 10s));
        QVERIFY(waitFor(renderer->dispose(), 10s));
        sender.stop();
    }

    // An item that is not the engine's GL item is refused (the GL sink would take it for one),
    // and the binding says so, which is what makes the screens draw with a VideoOutput instead.
    void refusesOtherItems()
    {
        auto renderer = rtc::Engine::instance()->createVideoRenderer();
        QQuickItem plain;
        QVERIFY(!renderer->addVideoItem(&plain));
        QVERIFY(!renderer->addVideoItem(nullptr));
        VideoViewBinding binding;
        binding.setVideoItem(&plain);
        QVERIFY(!binding.itemFailed());
        binding.setRenderer(renderer.get());
        QVERIFY(binding.itemFailed());
    }

    // A view that says how large it draws the picture gets no more pixels than that (scaled in
    // GStreamer, aspect kept, never up), while the renderer still reports the size as decoded;
    // when the view grows again (fullscreen), the frames grow with it.
    void scalesToTheViewSize()
    {
        QVideoSink sink;
        QSize handed;
        connect(&sink, &QVideoSink::videoFrameChanged, this,
                [&handed](const QVideoFrame &frame) { handed = frame.size(); });
        auto renderer = rtc::Engine::instance()->createVideoRenderer();
        renderer->addVideoSink(&sink);
        renderer->setViewSize(&sink, QSize(320, 320));
        TestSender sender({.width = 640, .height = 360, .audio = false});
        WebRtcManager manager;
        sender.onCandidate = [](int, const QString &) {};
        QString offer;
        QVERIFY(waitFor(sender.createOffer(), 10s, &offer));
        rtc::RTCSessionDescription answer;
        QVERIFY(waitFor(manager.handleOffer(
                            Json{{"sdp", offer.toStdString()}, {"type", "offer"}},
                            [&](const rtc::RTCIceCandidate &c) {
                                sender.addCandidate(c.sdpMLineIndex.value_or(0),
                                                    c.candidate.value_or(QString()));
                            },
                            [&](const rtc::MediaStreamPtr &stream) {
                                if (renderer->srcObject() != stream)
                                    renderer->setSrcObject(stream);
                            }),
                        10s, &answer));
        QVERIFY(waitFor(sender.setAnswer(answer.sdp), 10s));
        QTRY_COMPARE_WITH_TIMEOUT(handed, QSize(320, 180), 20000);
        QCOMPARE(renderer->videoSize(), QSize(640, 360));

        renderer->setViewSize(&sink, QSize(1920, 1080));
        QTRY_COMPARE_WITH_TIMEOUT(handed, QSize(640, 360), 10000);
        renderer->setViewSize(&sink, QSize(400, 200));
        // Bound by the height: 200 high, and as wide as the aspect allows in even pixels.
        QTRY_VERIFY2_WITH_TIMEOUT(
            handed.height() == 200 && std::abs(handed.width() - 356) <= 2,
            qPrintable(QStringLiteral("%1x%2").arg(handed.width()).arg(handed.height())), 10000);

        QVERIFY(waitFor(manager.dispose(), 10s));
        QVERIFY(waitFor(renderer->dispose(), 10s));
        sender.stop();
    }

private:
    QQmlEngine _qml;
    std::unique_ptr<QQuickWindow> _window;
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // The application's render loop (basic with a software OpenGL such as this machine's).
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        HostWindow::chooseRenderLoop();
    VideoOutputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_video_output.moc"
