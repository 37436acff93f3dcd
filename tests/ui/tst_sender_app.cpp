// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The mission, as a user does it: the application's window on the sender tab, and a receiver
// screen in the same process, in a network namespace of the test's own. The receiver's beacon
// makes a card; the test clicks it, types the PIN the receiver shows, presses start; the receiver
// then shows this X screen (a magenta patch drawn beside the window is looked for in its frames)
// and plays its sound (a tone into the default output, heard at the receiver's own null sink).
// Then stop, a one-click start with the saved token, and a wrong PIN.
#include "core/protocol/json.h"
#include "core/storage/preferences_store.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/level_meter.h"
#include "core/webrtc/test_netns.h"
#include "host_window.h"
#include "reveal.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"

#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using namespace std::chrono_literals;

namespace {

// The known picture: a patch of pure magenta on the shared screen, outside the window.
class Patch : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::magenta);
    }
};

void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (root->objectName() == name)
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, name, found);
}

void collectIf(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted,
               QList<QQuickItem *> &found)
{
    if (wanted(root))
        found << root;
    for (QQuickItem *child : root->childItems())
        collectIf(child, wanted, found);
}

bool isMagenta(const QColor &c)
{
    return c.red() > 200 && c.blue() > 200 && c.green() < 60;
}

} // namespace

class SenderAppTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HostWindow> window;
    std::unique_ptr<ReceiverViewState> receiver;
    std::unique_ptr<Patch> patch;
    QProcess tone;
    QString shotDir;
    bool sound = false;
    int receiverSinkModule = -1;

    QQuickItem *item(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(window->contentItem(), name, found);
        for (QQuickItem *it : found)
            if (it->isVisible())
                return it;
        return nullptr;
    }
    QRect rectOf(QQuickItem *it) const
    {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect();
    }
    // Scrolls the sender page until the item is in the middle of the window, as a user would.
    void reveal(QQuickItem *it)
    {
        QQuickItem *scroll = item(u"senderScroll"_qs);
        auto *flick = scroll ? scroll->property("contentItem").value<QQuickItem *>() : nullptr;
        if (flick)
            QVERIFY2(revealInWindow(window.get(), flick, it), qPrintable(it->objectName()));
    }
    void click(const QString &name)
    {
        QQuickItem *it = item(name);
        QVERIFY2(it, qPrintable(name));
        reveal(it);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(it).center());
    }
    // Whether the check box's square is drawn ticked: filled with the accent colour (#18FFFF),
    // which an unticked square shows only as its thin border, if at all.
    bool drawnTicked(const QString &name)
    {
        QQuickItem *square = item(name)->property("indicator").value<QQuickItem *>();
        const QRect area = rectOf(square);
        const QImage image = window->grabWindow();
        int accent = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                accent += c.redF() < 0.4 && c.greenF() > 0.8 && c.blueF() > 0.8;
            }
        }
        return accent * 5 > area.width() * area.height() / 4; // over a twentieth of the area
    }
    // A check box clicked on its square, not on its text.
    void clickSquare(const QString &name)
    {
        QQuickItem *it = item(name);
        QVERIFY2(it, qPrintable(name));
        reveal(it);
        auto *square = it->property("indicator").value<QQuickItem *>();
        QVERIFY(square);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(square).center());
    }
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    // Every text shown under `root`, joined: what a person reads in that part of the screen.
    static QString textsUnder(QQuickItem *root)
    {
        QString out;
        if (!root)
            return out;
        const QVariant text = root->property("text");
        if (text.isValid() && root->isVisible())
            out += text.toString() + u'\n';
        for (QQuickItem *child : root->childItems())
            out += textsUnder(child);
        return out;
    }

    void shot(const QString &name) const
    {
        if (!shotDir.isEmpty())
            window->grabWindow().save(shotDir + u'/' + name + u".png");
    }
    SenderViewState *sender() const { return window->rootObject()->findChild<SenderViewState *>(); }
    QString endpoint() const
    {
        return sender() && sender()->devices()->rowCount() > 0
                   ? sender()
                         ->devices()
                         ->index(0)
                         .data(DiscoveredDevicesModel::EndpointRole)
                         .toString()
                   : QString();
    }

    // The receiver's one tile shows the magenta patch where it is on the X screen.
    bool receiverShowsThePatch()
    {
        if (receiver->tiles()->rowCount() != 1)
            return false;
        ActiveStreamTile *tile = receiver->tiles()->tileAt(0);
        QVideoSink sink;
        QImage image;
        connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                [&](const QVideoFrame &frame) { image = frame.toImage(); });
        tile->renderer()->addVideoSink(&sink);
        const bool got = QTest::qWaitFor([&] { return !image.isNull(); }, 15000);
        tile->renderer()->removeVideoSink(&sink);
        if (!got)
            return false;
        const QRect on = patch->geometry();
        const QSize screen = window->screen()->size();
        const QPoint centre(on.center().x() * image.width() / screen.width(),
                            on.center().y() * image.height() / screen.height());
        qInfo() << "Frame" << image.size() << "at the patch" << image.pixelColor(centre);
        return isMagenta(image.pixelColor(centre));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a display (run under scripts/with-test-env.sh)");
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");

        // The receiver plays into a null sink of its own, so that what it plays is told apart
        // from the tone the sender captures from the default output.
        QProcess pactl;
        pactl.start(u"pactl"_qs, {u"load-module"_qs, u"module-null-sink"_qs, u"sink_name=rcv"_qs,
                                  u"rate=48000"_qs, u"channels=2"_qs});
        if (pactl.waitForFinished(5000) && pactl.exitCode() == 0) {
            receiverSinkModule = pactl.readAllStandardOutput().trimmed().toInt();
            qputenv("PULSE_SINK", "rcv"); // the default for this process's playback only
            tone.start(u"gst-launch-1.0"_qs,
                       {u"-q"_qs, u"audiotestsrc"_qs, u"is-live=true"_qs, u"freq=440"_qs,
                        u"volume=0.5"_qs, u"!"_qs, u"pulsesink"_qs, u"device=spk"_qs});
            sound = tone.waitForStarted(5000);
        }
        if (!sound)
            qWarning("GLIMMORA-SKIP: no sound server: the sound is not checked");

        QStandardPaths::setTestModeEnabled(true);
        PreferencesStore::resetShared();
        QFile::remove(PreferencesStore::defaultFilePath());
        rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
        options.stunServer.clear();
        rtc::initialize(options);

        // The receiver tab shown at start-up would want the same port: it leaves at once anyway.
        ReceiverViewState::defaultSettings().server.port = 0;
        ReceiverViewState::defaultSettings().server.stunUrl.clear();
        ReceiverViewState::Settings rs;
        rs.server.stunUrl.clear();
        receiver = std::make_unique<ReceiverViewState>(rs);
        receiver->start();
        QTRY_VERIFY_WITH_TIMEOUT(receiver->isConnected(), 15000);

        patch = std::make_unique<Patch>();
        patch->setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        patch->setGeometry(1440, 800, 400, 200);
        patch->show();

        // The render loop the program picks here, so that what is clicked and seen is what ships.
        HostWindow::chooseRenderLoop();
        window = std::make_unique<HostWindow>();
        QVERIFY(window->createUi());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        window.reset();
        receiver.reset();
        if (tone.state() != QProcess::NotRunning) {
            tone.kill();
            tone.waitForFinished(5000);
        }
        if (receiverSinkModule >= 0)
            QProcess::execute(u"pactl"_qs,
                              {u"unload-module"_qs, QString::number(receiverSinkModule)});
        rtc::Engine::install(nullptr);
    }

    void shareThroughTheUi()
    {
        QQuickItem *tabs = item(u"tabBar"_qs);
        QVERIFY(tabs);
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          rectOf(tabs).topLeft() + QPoint(3 * tabs->width() / 4, 20));
        QTRY_VERIFY(sender());
        SenderViewState *s = sender();
        QTRY_VERIFY_WITH_TIMEOUT(!s->clockText().isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(s->sources().size() >= 1, 10000);
        // The receiver's beacon makes a card.
        QTRY_VERIFY_WITH_TIMEOUT(item(u"deviceCard_0"_qs), 15000);
        QTRY_VERIFY(std::abs(rectOf(item(u"senderView"_qs)).x()) <= 1); // the page has slid in
        shot(u"1-sender-idle"_qs);
        // The second-monitor guide opens and closes without touching the form.
        click(u"guideButton"_qs);
        QTRY_VERIFY(item(u"guideClose"_qs));
        QTest::qWait(300); // its opening transition, for the picture only
        shot(u"1b-guide"_qs);
        click(u"guideClose"_qs);
        QTRY_VERIFY(!item(u"guideClose"_qs));
        click(u"deviceCard_0"_qs);
        QCOMPARE(s->address(), endpoint());
        QVERIFY(!s->trusted());
        click(u"pinField"_qs);
        typeText(receiver->pin());
        QCOMPARE(s->pin(), receiver->pin());
        shot(u"2-sender-form"_qs);
        click(u"startButton"_qs);
        QTRY_VERIFY2_WITH_TIMEOUT(s->sharing(), qPrintable(s->status()), 30000);
        QCOMPARE(s->status(), u"🟢 Canlı Yayında"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver->tiles()->rowCount(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(receiverShowsThePatch(), 30000);
        // The live panel's statistics of the outgoing stream, refreshed once a second.
        QTRY_VERIFY_WITH_TIMEOUT(textsUnder(item(u"senderStatsPanel"_qs)).contains(u"Mbit/s"_qs),
                                 10000);
        QTest::qWait(1200); // a second look gives the rates
        shot(u"3-sender-live"_qs);

        if (sound) {
            LevelMeter meter(u"rcv.monitor"_qs);
            QVERIFY(meter.start());
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) > -40.0, 20000);
            const double playing = meter.levelDb(800);
            click(u"mediaSwitch"_qs);
            QVERIFY(s->systemAudioMuted());
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) < playing - 30.0, 10000);
            const double muted = meter.levelDb(800);
            qInfo() << "At the receiver's output: playing" << playing << "dB, muted" << muted
                    << "dB";
            click(u"mediaSwitch"_qs);
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) > -40.0, 10000);
        }

        click(u"stopButton"_qs);
        QTRY_VERIFY(!s->sharing());
        QCOMPARE(s->status(), u"⏹ Yayın durduruldu."_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver->tiles()->rowCount(), 0, 15000);
        QVERIFY(!receiver->streaming());

        // The second time one click does it: the token saved on pairing, no PIN field.
        QVERIFY(s->trusted());
        QVERIFY(!item(u"pinField"_qs));
        QCOMPARE(item(u"startButton"_qs)->property("text").toString(),
                 u"Tek Tıkla Yayını Başlat (PIN Yok)"_qs);
        // This time without the computer's sound, unticked on its square.
        reveal(item(u"systemAudioOption"_qs));
        QTRY_VERIFY(drawnTicked(u"systemAudioOption"_qs)); // what the user sees before the click
        clickSquare(u"systemAudioOption"_qs);
        QVERIFY(!s->shareSystemAudio());
        QVERIFY(!item(u"systemAudioOption"_qs)->property("checked").toBool());
        // ...and after it, once the box's own transition has run.
        QTRY_VERIFY_WITH_TIMEOUT(!drawnTicked(u"systemAudioOption"_qs), 2000);
        QTest::qWait(500); // the square's own transition (the tick shrinking) ends before the shot
        reveal(item(u"startButton"_qs));
        shot(u"4-sender-one-click"_qs);
        click(u"startButton"_qs);
        QTRY_VERIFY2_WITH_TIMEOUT(s->sharing(), qPrintable(s->status()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(receiverShowsThePatch(), 30000);
        if (sound) {
            // The tone still plays into the default output; none of it may reach the receiver.
            LevelMeter meter(u"rcv.monitor"_qs);
            QVERIFY(meter.start());
            QTest::qWait(3000);
            QVERIFY(meter.readingCount() > 0); // the meter hears the sink: silence is measured
            const double level = meter.levelDb(2000);
            qInfo() << "At the receiver's output with the system sound unticked:" << level << "dB";
            QVERIFY2(level < -60.0, qPrintable(QString::number(level)));
        }

        // Leaving the tab ends the share; coming back makes a fresh screen.
        QPointer<SenderViewState> old = s;
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          rectOf(tabs).topLeft() + QPoint(tabs->width() / 4, 20));
        QTRY_VERIFY(old.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(receiver->tiles()->rowCount(), 0, 15000);
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          rectOf(tabs).topLeft() + QPoint(3 * tabs->width() / 4, 20));
        QTRY_VERIFY(sender());
        s = sender();
        QTRY_VERIFY_WITH_TIMEOUT(item(u"deviceCard_0"_qs), 15000);
        QTRY_VERIFY(std::abs(rectOf(item(u"senderView"_qs)).x()) <= 1);

        // Without the token, a wrong PIN.
        s->trustStore()->removeToken(endpoint());
        click(u"deviceCard_0"_qs);
        QTRY_VERIFY(item(u"pinField"_qs));
        item(u"pinField"_qs)->setProperty("text", QString());
        s->setPin(QString());
        click(u"pinField"_qs);
        typeText(receiver->pin() == u"000000"_qs ? u"111111"_qs : u"000000"_qs);
        click(u"startButton"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(
            s->status(),
            u"❌ PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin."_qs,
            15000);
        // The line the user reads says it, and the capture built while the PIN was checked
        // reached nothing: the receiver never got a stream.
        QCOMPARE(item(u"statusText"_qs)->property("text").toString(), s->status());
        QVERIFY(!s->sharing());
        QTest::qWait(500);
        QCOMPARE(receiver->tiles()->rowCount(), 0);
        QVERIFY(!receiver->streaming());
        reveal(item(u"statusBox"_qs));
        shot(u"5-sender-wrong-pin"_qs);
    }

    // Anyone on the LAN can send a beacon: one whose name is markup, with a picture on a web
    // server (here one of the test's own, on loopback), makes a card that shows the characters
    // and fetches nothing.
    void beaconMarkupShowsAsCharacters()
    {
        QTcpServer imageHost;
        QVERIFY(imageHost.listen(QHostAddress::LocalHost, 0));
        int requests = 0;
        connect(&imageHost, &QTcpServer::newConnection, &imageHost, [&] {
            while (QTcpSocket *socket = imageHost.nextPendingConnection()) {
                ++requests;
                socket->deleteLater();
            }
        });
        const QString name =
            u"<img src=\"http://127.0.0.1:%1/x.png\" width=300 height=300><b>Sahte TV</b>"_qs.arg(
                imageHost.serverPort());
        const QByteArray beacon = QByteArray::fromStdString(glimmora::Json{
            {"id", "192.0.2.9:8788"},
            {"name", name.toStdString()},
            {"port", 8788},
            {"role", "receiver"}}.dump());
        QUdpSocket udp;
        QTRY_VERIFY(sender());
        const auto markupTexts = [&] {
            QList<QQuickItem *> found;
            collectIf(
                window->contentItem(),
                [](QQuickItem *it) {
                    return it->inherits("QQuickText") && it->isVisible() &&
                           it->property("text").toString().contains(u"<img src="_qs);
                },
                found);
            return found;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                udp.writeDatagram(beacon, QHostAddress::LocalHost, 41337);
                return !markupTexts().isEmpty();
            },
            10000));
        QTest::qWait(1000); // time for any picture to be asked for
        reveal(markupTexts().first());
        shot(u"6-sender-markup-beacon"_qs);
        const QList<QQuickItem *> texts = markupTexts();
        bool allPlain = true;
        for (QQuickItem *text : texts)
            allPlain = allPlain && text->property("textFormat").toInt() == Qt::PlainText;
        QVERIFY(allPlain);
        QCOMPARE(requests, 0);
    }
};

int main(int argc, char **argv)
{
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    SenderAppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sender_app.moc"
