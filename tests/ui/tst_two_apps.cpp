// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The mission between two real programs: two network namespaces joined by a veth pair, the
// glimmora program in each, each on its own Xvfb and its own PulseAudio server with a fresh
// HOME. The receiver shows its PIN; the sender hears its beacon, the test picks the card, types
// the PIN (read through glimmora-test-host's control input on stdin) and presses start; the
// receiver's X screen then shows the sender's magenta root window, and its null sink plays the
// sender's tone. Then the media switch, stop, a one-click start with the token, and a wrong PIN.
#include "core/webrtc/level_meter.h"
#include "support/netns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <gst/gst.h>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

bool execOk(const QString &program, const QStringList &args,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setChildProcessModifier(testns::child());
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool ok =
        p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << program << args.join(u' ') << "failed:" << p.readAllStandardError();
    return ok;
}

// The root window of X display `display`, read through xcb: what that screen shows.
QImage grabScreen(int display)
{
    const QByteArray name = ':' + QByteArray::number(display);
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const int width = screen->width_in_pixels, height = screen->height_in_pixels;
        xcb_get_image_reply_t *reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              0, 0, width, height, ~0u),
                                nullptr);
        // The test's servers are 24-bit deep with 32-bit pixels, which is Qt's RGB32.
        if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= width * height * 4)
            image =
                QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32)
                    .copy();
        std::free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

// One side: a namespace, an X server, a sound server, a HOME, and the program.
struct Side
{
    int ns = -1; // the namespace's descriptor, held by the test
    int display = -1;
    QTemporaryDir home;
    QTemporaryDir pulseDir;
    QProcess xvfb;
    QProcess pulse;
    QProcess app;
    QByteArray out;
    int lastId = 0;

    QString pulseServer() const { return u"unix:"_qs + pulseDir.path() + u"/native"_qs; }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "PULSE_SINK"})
            e.remove(QString::fromLatin1(v));
        e.insert(u"HOME"_qs, home.path());
        e.insert(u"DISPLAY"_qs, u":"_qs + QString::number(display));
        e.insert(u"XDG_SESSION_TYPE"_qs, u"x11"_qs);
        e.insert(u"XDG_RUNTIME_DIR"_qs, pulseDir.path());
        e.insert(u"PULSE_RUNTIME_PATH"_qs, pulseDir.path());
        e.insert(u"PULSE_SERVER"_qs, pulseServer());
        e.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        return e;
    }

    // `frameBuffer` wider than 1920 leaves the screen room to grow (for a monitor made for the
    // TV): the server starts that large, and its one output is then set to 1920×1080.
    bool startServers(int displayNumber, const QString &frameBuffer = u"1920x1080"_qs)
    {
        display = displayNumber;
        xvfb.setChildProcessModifier(testns::child());
        pulse.setChildProcessModifier(testns::child());
        // Without clients the server would start over, and forget the output's mode.
        xvfb.start(u"Xvfb"_qs,
                   {u":"_qs + QString::number(display), u"-screen"_qs, u"0"_qs,
                    frameBuffer + u"x24"_qs, u"-nolisten"_qs, u"tcp"_qs, u"-noreset"_qs});
        if (!xvfb.waitForStarted(5000))
            return false;
        pulse.setProcessEnvironment(env());
        pulse.start(u"pulseaudio"_qs,
                    {u"-n"_qs, u"--daemonize=no"_qs, u"--exit-idle-time=-1"_qs,
                     u"--system=false"_qs, u"-L"_qs,
                     u"module-native-protocol-unix socket="_qs + pulseDir.path() +
                         u"/native auth-anonymous=1"_qs,
                     u"-L"_qs, u"module-null-sink sink_name=spk rate=48000 channels=2"_qs, u"-L"_qs,
                     u"module-always-sink"_qs});
        if (!pulse.waitForStarted(5000))
            return false;
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up = QFile::exists(u"/tmp/.X11-unix/X"_qs + QString::number(display)) &&
                 execOk(u"pactl"_qs, {u"info"_qs}, env());
            if (!up)
                QTest::qWait(100);
        }
        if (!up || !execOk(u"pactl"_qs, {u"set-default-sink"_qs, u"spk"_qs}, env()))
            return false;
        if (frameBuffer == u"1920x1080"_qs ||
            QStandardPaths::findExecutable(u"xrandr"_qs).isEmpty())
            return true;
        const QStringList mode{u"1920x1080"_qs, u"0"_qs,    u"1920"_qs, u"1920"_qs, u"1920"_qs,
                               u"1920"_qs,      u"1080"_qs, u"1080"_qs, u"1080"_qs, u"1080"_qs};
        canGrow = execOk(u"xrandr"_qs, QStringList{u"--newmode"_qs} + mode, env()) &&
                  execOk(u"xrandr"_qs, {u"--addmode"_qs, u"screen"_qs, u"1920x1080"_qs}, env()) &&
                  execOk(u"xrandr"_qs,
                         {u"--output"_qs, u"screen"_qs, u"--mode"_qs, u"1920x1080"_qs, u"--fb"_qs,
                          u"1920x1080"_qs},
                         env());
        return canGrow;
    }
    bool canGrow = false; // the screen has room for a monitor made for the TV

    bool startApp()
    {
        QProcessEnvironment e = env();
        e.insert(u"QT_LOGGING_RULES"_qs, u"glimmora.*.debug=false"_qs);
        app.setProcessEnvironment(e);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setChildProcessModifier(testns::child(ns));
        app.start(QStringLiteral(GLIMMORA_TEST_HOST), QStringList{});
        return app.waitForStarted(5000) && reply(u"ready"_qs, 30000) == u""_qs;
    }

    // The program's answer to the command of this id ("ready" for its first line), without its
    // prefix and id; lines that answer other commands are passed over.
    QString reply(const QString &id, int timeoutMs = 10000)
    {
        const QByteArray prefix = "ctl: " + id.toUtf8();
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            out += app.readAllStandardOutput();
            qsizetype end;
            while ((end = out.indexOf('\n')) >= 0) {
                const QByteArray line = out.left(end);
                out.remove(0, end + 1);
                if (line == prefix)
                    return QString();
                if (line.startsWith(QByteArray(prefix + ' ')))
                    return QString::fromUtf8(line.mid(prefix.size() + 1));
            }
            if (deadline.hasExpired() || app.state() == QProcess::NotRunning)
                return u"error no answer"_qs;
            app.waitForReadyRead(100);
        }
    }
    QString ask(const QString &command)
    {
        const QString id = QString::number(++lastId);
        app.write(id.toUtf8() + ' ' + command.toUtf8() + '\n');
        return reply(id);
    }
    QString value(const QString &command)
    {
        const QString r = ask(command);
        return r.startsWith(u"value "_qs) ? r.mid(6) : QString();
    }
    bool has(const QString &objectName)
    {
        return ask(u"item "_qs + objectName + u" objectName"_qs).startsWith(u"value"_qs);
    }

    void stop()
    {
        for (QProcess *p : {&app, &pulse, &xvfb}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            if (p == &app)
                p->closeWriteChannel(); // the program quits when its control input ends
            else
                p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
};

int freeDisplay(int from)
{
    for (int n = from; n < from + 60; ++n)
        if (!QFile::exists(u"/tmp/.X11-unix/X"_qs + QString::number(n)) &&
            !QFile::exists(u"/tmp/.X"_qs + QString::number(n) + u"-lock"_qs))
            return n;
    return -1;
}

bool isMagenta(QRgb c)
{
    return qRed(c) > 200 && qBlue(c) > 200 && qGreen(c) < 60;
}

} // namespace

class TwoAppsTest : public QObject
{
    Q_OBJECT

    Side receiver;
    Side sender;
    std::unique_ptr<testns::Pair> net;
    QProcess tone;
    QProcess patch;

    // The share of an X screen that is magenta: the receiver's shows the sender's magenta root
    // window.
    double magentaShareOnReceiver() { return magentaShareOf(receiver); }
    double magentaShareOf(Side &side) { return colourShareOf(side, isMagenta); }

    void sharingStarts()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(sender.value(u"vm SenderViewState sharing"_qs) == u"true"_qs,
                                  qPrintable(sender.value(u"vm SenderViewState status"_qs)), 30000);
        QCOMPARE(sender.value(u"vm SenderViewState status"_qs), u"🟢 Canlı Yayında"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOnReceiver() > 0.05, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("network namespaces need root");
        for (const char *tool : {"Xvfb", "pulseaudio", "pactl", "ip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(u"%1 is not installed"_qs.arg(QString::fromLatin1(tool))));

        const QString subnet = u"10.215.%1"_qs.arg(getpid() % 250);
        net = std::make_unique<testns::Pair>(subnet, 30);
        if (!net->created)
            QSKIP(qPrintable(u"cannot create a network namespace: "_qs + net->error));
        QVERIFY2(net->ok, qPrintable(net->error));
        receiver.ns = net->a;
        sender.ns = net->b;

        const int first = freeDisplay(130);
        QVERIFY(first > 0);
        QVERIFY(receiver.startServers(first));
        QVERIFY(sender.startServers(freeDisplay(first + 1), u"3840x1080"_qs));

        // The known picture: a magenta window over the sender's whole screen, under the
        // program's window (without a window manager, the last window mapped is on top). A root
        // window background would not do: it is lost once the program's window moves over it.
        patch.setChildProcessModifier(testns::child());
        patch.setProcessEnvironment(sender.env());
        patch.start(u"gst-launch-1.0"_qs, {u"-q"_qs, u"videotestsrc"_qs, u"pattern=solid-color"_qs,
                                           u"foreground-color=0xffff00ff"_qs, u"!"_qs,
                                           u"video/x-raw,width=1920,height=1080,framerate=5/1"_qs,
                                           u"!"_qs, u"ximagesink"_qs});
        QVERIFY(patch.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOf(sender) > 0.3, 15000);
        // The sound the sender shares: a tone into its own default output.
        tone.setChildProcessModifier(testns::child());
        tone.setProcessEnvironment(sender.env());
        tone.start(u"gst-launch-1.0"_qs,
                   {u"-q"_qs, u"audiotestsrc"_qs, u"is-live=true"_qs, u"freq=440"_qs,
                    u"volume=0.5"_qs, u"!"_qs, u"pulsesink"_qs, u"device=spk"_qs});
        QVERIFY(tone.waitForStarted(5000));

        QVERIFY(receiver.startApp());
        QVERIFY(sender.startApp());
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&tone, &patch}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        sender.stop();
        receiver.stop();
        net.reset(); // the namespaces go with their last process
    }

    void shareBetweenTwoPrograms()
    {
        // The receiver tab is the one shown at start-up: it shows its PIN once it listens.
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.value(u"vm ReceiverViewState pin"_qs).isEmpty(), 20000);
        const QString pin = receiver.value(u"vm ReceiverViewState pin"_qs);
        QVERIFY(magentaShareOnReceiver() < 0.001); // nothing magenta there before the share

        QCOMPARE(sender.ask(u"click tabBar 0.75 0.5"_qs), u"ok"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(sender.has(u"senderView"_qs), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sender.has(u"deviceCard_0"_qs), 20000); // the beacon's card
        QTRY_VERIFY(std::abs(sender.value(u"item senderView x"_qs).toDouble()) <= 1); // slid in

        // A wrong PIN first, while there is no token yet.
        QCOMPARE(sender.ask(u"click deviceCard_0"_qs), u"ok"_qs);
        QVERIFY(sender.value(u"vm SenderViewState address"_qs).contains(u"10.215."_qs));
        QCOMPARE(sender.ask(u"click pinField"_qs), u"ok"_qs);
        QCOMPARE(sender.ask(u"type "_qs + (pin == u"000000"_qs ? u"111111"_qs : u"000000"_qs)),
                 u"ok"_qs);
        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(
            sender.value(u"vm SenderViewState status"_qs),
            u"❌ PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin."_qs,
            20000);

        // The right PIN: the receiver shows the sender's screen and plays its sound.
        const QString rightPin = receiver.value(u"vm ReceiverViewState pin"_qs);
        QCOMPARE(sender.ask(u"click pinField"_qs), u"ok"_qs);
        QCOMPARE(sender.ask(u"key Ctrl+A"_qs), u"ok"_qs);
        QCOMPARE(sender.ask(u"key Backspace"_qs), u"ok"_qs);
        QCOMPARE(sender.ask(u"type "_qs + rightPin), u"ok"_qs);
        QCOMPARE(sender.value(u"vm SenderViewState pin"_qs), rightPin);
        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        sharingStarts();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"true"_qs,
                                  15000);
        qInfo() << "Magenta share of the receiver's screen" << magentaShareOnReceiver();

        {
            qputenv("PULSE_SERVER", receiver.pulseServer().toUtf8());
            LevelMeter meter(u"spk.monitor"_qs);
            QVERIFY(meter.start());
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) > -40.0, 20000);
            const double playing = meter.levelDb(800);
            QCOMPARE(sender.ask(u"click mediaSwitch"_qs), u"ok"_qs);
            QCOMPARE(sender.value(u"vm SenderViewState systemAudioMuted"_qs), u"true"_qs);
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) < playing - 30.0, 10000);
            qInfo() << "At the receiver's output: playing" << playing << "dB, muted"
                    << meter.levelDb(800) << "dB";
            QCOMPARE(sender.ask(u"click mediaSwitch"_qs), u"ok"_qs);
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) > -40.0, 10000);
        }

        // Stop returns both sides to idle.
        QCOMPARE(sender.ask(u"click stopButton"_qs), u"ok"_qs);
        QTRY_COMPARE(sender.value(u"vm SenderViewState sharing"_qs), u"false"_qs);
        QCOMPARE(sender.value(u"vm SenderViewState status"_qs), u"⏹ Yayın durduruldu."_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"false"_qs,
                                  15000);
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOnReceiver() < 0.001, 15000);

        // The second time one click does it, with the token saved on pairing.
        QCOMPARE(sender.value(u"vm SenderViewState trusted"_qs), u"true"_qs);
        QVERIFY(!sender.has(u"pinField"_qs));
        QCOMPARE(sender.value(u"item startButton text"_qs),
                 u"Tek Tıkla Yayını Başlat (PIN Yok)"_qs);
        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        sharingStarts();
        QCOMPARE(sender.ask(u"click stopButton"_qs), u"ok"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"false"_qs,
                                  15000);
    }

    // The link between the two machines goes down during a share: the receiver's tile says its
    // picture is lost within seconds instead of freezing on the last frame. A blip of a second
    // changes nothing on its screen.
    void aLostLinkShowsOnTheReceiver()
    {
        QCOMPARE(sender.value(u"vm SenderViewState trusted"_qs), u"true"_qs);
        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        sharingStarts();
        const QString receiverLink = u"glma"_qs;
        // `ip` run in the receiver's namespace.
        const auto ip = [this](const QStringList &args) {
            testns::Enter inReceiver(net->a);
            QString error;
            const bool ok = inReceiver.ok && testns::ip(args, &error);
            if (!ok)
                qWarning() << "ip" << args << "failed:" << error;
            return ok;
        };

        // A blip: the path is quiet for less than the connection waits.
        QVERIFY(ip({u"link"_qs, u"set"_qs, receiverLink, u"down"_qs}));
        QTest::qWait(1000);
        QVERIFY(ip({u"link"_qs, u"set"_qs, receiverLink, u"up"_qs}));
        QVERIFY(ip({u"route"_qs, u"replace"_qs, u"default"_qs, u"dev"_qs, receiverLink}));
        QTest::qWait(8000);
        QVERIFY(!receiver.has(u"pictureLost"_qs));
        QVERIFY(magentaShareOnReceiver() > 0.05);

        // Down for a while: the picture is shown as lost, dimmed, within a few seconds.
        QElapsedTimer down;
        QVERIFY(ip({u"link"_qs, u"set"_qs, receiverLink, u"down"_qs}));
        down.start();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.has(u"pictureLost"_qs), 15000);
        qInfo() << "The receiver showed the lost picture" << down.elapsed()
                << "ms after the link went down";
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOnReceiver() < 0.001, 5000);
        // Both screens say that they wait for the other side.
        QVERIFY(receiver.has(u"pictureReconnecting"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(sender.value(u"vm SenderViewState status"_qs),
                                  u"🔄 Yeniden bağlanılıyor…"_qs, 10000);

        // The link comes back within the half minute: the share resumes without a click, in
        // the tile the sender had.
        QVERIFY(ip({u"link"_qs, u"set"_qs, receiverLink, u"up"_qs}));
        QVERIFY(ip({u"route"_qs, u"replace"_qs, u"default"_qs, u"dev"_qs, receiverLink}));
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOnReceiver() > 0.05, 30000);
        QVERIFY(!receiver.has(u"pictureLost"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(sender.value(u"vm SenderViewState status"_qs),
                                  u"🟢 Canlı Yayında"_qs, 10000);
        QCOMPARE(receiver.value(u"vm ReceiverViewState badgeText"_qs), u"1 Kaynak Yayında"_qs);

        QCOMPARE(sender.ask(u"click stopButton"_qs), u"ok"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"false"_qs,
                                  15000);
    }

    // A firewall between the two that lets only the signaling through (no UDP, no other TCP for
    // ICE to fall back on): the share never shows itself live, the receiver's tile says that it
    // could not connect, and the sender ends within its deadline with a text that says why.
    void blockedMediaEndsTheShareWithItsReason()
    {
        if (QStandardPaths::findExecutable(u"nft"_qs).isEmpty())
            QSKIP("nft is not installed (nftables)");
        QCOMPARE(sender.value(u"vm SenderViewState trusted"_qs), u"true"_qs);
        QVERIFY(blockMediaAtReceiver(true));
        const auto unblock = qScopeGuard([this] { blockMediaAtReceiver(false); });
        QElapsedTimer started;
        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        started.start();
        QTRY_VERIFY2_WITH_TIMEOUT(
            receiver.value(u"item pictureLostTitle text"_qs) == u"⚠️ Bağlantı kurulamadı"_qs,
            qPrintable(u"the sender says: "_qs + sender.value(u"vm SenderViewState status"_qs) +
                       u"; the receiver streams: "_qs +
                       receiver.value(u"vm ReceiverViewState streaming"_qs)),
            30000);
        qInfo() << "The receiver said it could not connect after" << started.elapsed() << "ms";
        QTRY_COMPARE_WITH_TIMEOUT(sender.value(u"vm SenderViewState status"_qs),
                                  u"❌ Görüntü bağlantısı kurulamadı: ağ, alıcıyla doğrudan "
                                  "bağlantıyı (UDP) engelliyor olabilir."_qs,
                                  30000);
        qInfo() << "The sender gave up after" << started.elapsed() << "ms";
        QCOMPARE(sender.value(u"vm SenderViewState sharing"_qs), u"false"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.has(u"pictureLost"_qs), 15000); // the sender left
        QVERIFY(magentaShareOnReceiver() < 0.001);
    }

    // Both programs by keyboard alone, no mouse event: the sender starts the share and stops it;
    // the receiver moves to the tile, mutes it, changes its volume and opens it full screen.
    void bothSidesByKeyboardAlone()
    {
        QCOMPARE(sender.value(u"vm SenderViewState trusted"_qs), u"true"_qs);
        QVERIFY(tabTo(sender, u"startButton"_qs));
        QCOMPARE(sender.ask(u"key Space"_qs), u"ok"_qs);
        sharingStarts();

        // The receiver's window has not been used yet: the user switches to it.
        QCOMPARE(receiver.ask(u"activate"_qs), u"ok"_qs);
        QVERIFY(tabTo(receiver, u"tileCell"_qs));
        QCOMPARE(receiver.value(u"item muteButton muted"_qs), u"false"_qs);
        QCOMPARE(receiver.ask(u"key M"_qs), u"ok"_qs);
        QTRY_COMPARE(receiver.value(u"item muteButton muted"_qs), u"true"_qs);
        QCOMPARE(receiver.ask(u"key M"_qs), u"ok"_qs);
        QTRY_COMPARE(receiver.value(u"item muteButton muted"_qs), u"false"_qs);
        const int volume = receiver.value(u"item volumeButton text"_qs).mid(1).toInt();
        QCOMPARE(receiver.ask(u"key -"_qs), u"ok"_qs);
        QTRY_COMPARE(receiver.value(u"item volumeButton text"_qs).mid(1).toInt(), volume - 10);
        QCOMPARE(receiver.ask(u"key Return"_qs), u"ok"_qs);
        QTRY_VERIFY(receiver.has(u"fullscreenView"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(magentaShareOnReceiver() > 0.05, 15000);
        QCOMPARE(receiver.ask(u"key Escape"_qs), u"ok"_qs);
        QTRY_VERIFY(!receiver.has(u"fullscreenView"_qs));
        QCOMPARE(receiver.value(u"item tileCell activeFocus"_qs), u"true"_qs); // back on it
        QCOMPARE(receiver.ask(u"key +"_qs), u"ok"_qs);
        QTRY_COMPARE(receiver.value(u"item volumeButton text"_qs).mid(1).toInt(), volume);

        QVERIFY(tabTo(sender, u"stopButton"_qs));
        QCOMPARE(sender.ask(u"key Space"_qs), u"ok"_qs);
        QTRY_COMPARE(sender.value(u"vm SenderViewState sharing"_qs), u"false"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"false"_qs,
                                  15000);
    }

    // The TV as a second monitor of the sender's desktop: one click in the hint box, and the
    // receiver shows a new area beside the sender's screen, at the receiver's screen size, with
    // what is moved there, not the sender's main screen; stopping removes the area again.
    void theTvBecomesASecondMonitor()
    {
        if (!sender.canGrow)
            QSKIP("xrandr is not installed (x11-xserver-utils): the sender's screen cannot grow");
        QCOMPARE(sender.value(u"vm SenderViewState trusted"_qs), u"true"_qs);
        QCOMPARE(sender.value(u"vm SenderViewState monitorCount"_qs), u"1"_qs);
        QCOMPARE(sender.value(u"item sourceHintTitle text"_qs),
                 u"TV veya Tableti 2. Monitör Yapma"_qs);
        QCOMPARE(sender.ask(u"click useVirtualScreen"_qs), u"ok"_qs);
        QCOMPARE(sender.value(u"vm SenderViewState selectedSourceId"_qs), u"virtual:tv"_qs);
        QCOMPARE(sender.value(u"item sourceCombo displayText"_qs), u"➕ Sanal 2. Ekran (TV)"_qs);
        const QString window = showGreenWindow(sender, QRect(1920, 0, 1920, 1080));
        QVERIFY(!window.isEmpty());
        const auto cleanUp = qScopeGuard([&] { closeWindow(sender, window); });

        QCOMPARE(sender.ask(u"click startButton"_qs), u"ok"_qs);
        QTRY_VERIFY2_WITH_TIMEOUT(sender.value(u"vm SenderViewState sharing"_qs) == u"true"_qs,
                                  qPrintable(sender.value(u"vm SenderViewState status"_qs)), 30000);
        QCOMPARE(screenSizeOf(sender), QSize(3840, 1080));
        QCOMPARE(sender.value(u"vm SenderViewState virtualScreenText"_qs),
                 u"📺 Sanal 2. Ekran (TV) paylaşılıyor: 1920×1080. Pencereleri masaüstünüzün "
                 "sağındaki yeni ekrana sürükleyin."_qs);
        QTRY_VERIFY_WITH_TIMEOUT(colourShareOf(receiver, isGreen) > 0.3, 30000);
        QCOMPARE(magentaShareOnReceiver(), 0.0); // the main screen stays the sender's own
        if (const QByteArray dir = qgetenv("GLIMMORA_SHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            grabScreen(sender.display).save(QString::fromLocal8Bit(dir) + u"/tv-sender.png"_qs);
            grabScreen(receiver.display).save(QString::fromLocal8Bit(dir) + u"/tv-receiver.png"_qs);
        }

        QCOMPARE(sender.ask(u"click stopButton"_qs), u"ok"_qs);
        QTRY_COMPARE(sender.value(u"vm SenderViewState sharing"_qs), u"false"_qs);
        QCOMPARE(sender.value(u"vm SenderViewState status"_qs),
                 u"⏹ Yayın durduruldu.\\nSanal 2. Ekran (TV) kaldırıldı."_qs);
        QTRY_COMPARE_WITH_TIMEOUT(screenSizeOf(sender), QSize(1920, 1080), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.value(u"vm ReceiverViewState streaming"_qs), u"false"_qs,
                                  15000);
    }

private:
    // Presses Tab until the item named `objectName` has the keyboard focus; false when it never
    // does within `presses`.
    static bool tabTo(Side &side, const QString &objectName, int presses = 40)
    {
        for (int i = 0; i < presses; ++i) {
            if (side.value(u"item "_qs + objectName + u" activeFocus"_qs) == u"true"_qs)
                return true;
            if (side.ask(u"key Tab"_qs) != u"ok"_qs)
                return false;
        }
        return side.value(u"item "_qs + objectName + u" activeFocus"_qs) == u"true"_qs;
    }

    static bool isGreen(QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; }

    double colourShareOf(Side &side, bool (*matches)(QRgb))
    {
        const QImage image = grabScreen(side.display);
        if (image.isNull())
            return 0;
        qint64 hits = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                hits += matches(image.pixel(x, y));
        return double(hits) / (double(image.width() / 4) * (image.height() / 4));
    }

    static QSize screenSizeOf(Side &side)
    {
        const QByteArray name = ':' + QByteArray::number(side.display);
        xcb_connection_t *c = xcb_connect(name.constData(), nullptr);
        QSize size;
        if (!xcb_connection_has_error(c)) {
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            auto *reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr);
            if (reply)
                size = QSize(reply->width, reply->height);
            std::free(reply);
        }
        xcb_disconnect(c);
        return size;
    }

    // A plain green window at `area` of the side's X screen, as a program's window moved onto
    // the TV's monitor would be; its id, as text.
    static QString showGreenWindow(Side &side, QRect area)
    {
        const QByteArray name = ':' + QByteArray::number(side.display);
        xcb_connection_t *c = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(c))
            return {};
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {0x00ff00, 1}; // background pixel, override redirect
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        // The window lives as long as its connection: kept open until closeWindow().
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        openWindows()[window] = c;
        return QString::number(window);
    }

    static void closeWindow(Side &, const QString &id)
    {
        const auto window = xcb_window_t(id.toUInt());
        if (xcb_connection_t *c = openWindows().take(window))
            xcb_disconnect(c);
    }

    static QHash<xcb_window_t, xcb_connection_t *> &openWindows()
    {
        static QHash<xcb_window_t, xcb_connection_t *> windows;
        return windows;
    }

    // Drops everything in and out of the receiver's namespace but its signaling server's
    // connections, or lets it all pass again.
    bool blockMediaAtReceiver(bool block)
    {
        testns::Enter inReceiver(net->a);
        if (!inReceiver.ok)
            return false;
        QProcess nft;
        nft.setChildProcessModifier(testns::child());
        nft.start(u"nft"_qs, {u"-f"_qs, u"-"_qs});
        QString rules = u"table inet glimmora_block\ndelete table inet glimmora_block\n"_qs;
        // ICE would fall back on TCP: only the signaling's port is let through.
        if (block)
            rules += u"table inet glimmora_block {\n"
                     " chain in { type filter hook input priority 0; iif lo accept;\n"
                     "  tcp dport 8788 accept; meta l4proto { tcp, udp } drop; }\n"
                     " chain out { type filter hook output priority 0; oif lo accept;\n"
                     "  tcp sport 8788 accept; meta l4proto { tcp, udp } drop; }\n"
                     "}\n"_qs;
        nft.write(rules.toUtf8());
        nft.closeWriteChannel();
        if (!nft.waitForFinished(10000) || nft.exitCode() != 0) {
            qWarning() << "nft:" << nft.readAllStandardError();
            return false;
        }
        return true;
    }
};

int main(int argc, char **argv)
{
    gst_init(nullptr, nullptr);
    QGuiApplication app(argc, argv); // offscreen: the test itself shows nothing
    TwoAppsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_two_apps.moc"
