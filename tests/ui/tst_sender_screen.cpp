// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sender screen as its user works it: the real QML page in a window, driven by mouse clicks
// and keys, with a recording media engine behind it and a receiver screen (same engine kind) on
// loopback. What the page shows is checked against what the capture was asked for: the sound
// options clicked on their square, on their text and with Space; the live form with and without
// a microphone; the states of a share whose link is lost and comes back; peer names as plain
// text. With GLIMMORA_SHOT_DIR set, each state is saved as a picture.
#include "core/storage/preferences_store.h"
#include "reveal.h"
#include "support/coro_wait.h"
#include "tcp_relay.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtQml/QQmlExtensionPlugin>
#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using namespace std::chrono_literals;

namespace {

const QString live = QStringLiteral("🟢 Canlı Yayında");

// The sender page alone in a window, on the application's theme values.
const char *const page = R"(
import QtQuick
import QtQuick.Controls
import Glimmora
ApplicationWindow {
    width: 720; height: 1000; visible: true
    color: "#0D1117"
    Item {
        id: app
        anchors.fill: parent
        readonly property color pageColor: "#0D1117"
        readonly property color surfaceColor: "#161B22"
        readonly property color cyanAccent: "#18FFFF"
        readonly property color blueAccent: "#448AFF"
        readonly property color errorColor: "#CF6679"
        readonly property color warningColor: "#FFA726"
        readonly property color activeColor: "#66BB6A"
        SenderView { anchors.fill: parent; app: app }
    }
}
)";

void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (root->objectName() == name)
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, name, found);
}

} // namespace

class SenderScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> senderEngine;
    std::unique_ptr<ScreenTestEngine> receiverEngine;
    std::unique_ptr<QUdpSocket> receiverBeacons;
    std::unique_ptr<ReceiverViewState> receiver;
    QTemporaryDir receiverTls;
    std::unique_ptr<QQmlApplicationEngine> qml;
    QQuickWindow *window = nullptr;
    QString shotDir;

    QQuickItem *item(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(window->contentItem(), name, found);
        for (QQuickItem *it : found)
            if (it->isVisible())
                return it;
        return nullptr;
    }
    SenderViewState *sender() const
    {
        auto *s = window->findChild<SenderViewState *>();
        return s ? s : window->contentItem()->findChild<SenderViewState *>();
    }
    QPoint centre(QQuickItem *it) const
    {
        return it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint();
    }
    // Scrolls the page until the item is in the middle of the window, as a user would.
    void reveal(QQuickItem *it)
    {
        QQuickItem *scroll = item(u"senderScroll"_qs);
        auto *flick = scroll ? scroll->property("contentItem").value<QQuickItem *>() : nullptr;
        if (flick)
            QVERIFY2(revealInWindow(window, flick, it), qPrintable(it->objectName()));
    }
    void shot(const QString &name)
    {
        if (shotDir.isEmpty())
            return;
        QTest::qWait(100);
        window->grabWindow().save(shotDir + u'/' + name + u".png");
    }
    bool startShare(const QString &address)
    {
        SenderViewState *s = sender();
        s->setAddress(address);
        s->setPin(receiver->pin());
        QQuickItem *start = item(u"startButton"_qs);
        if (!start)
            return false;
        reveal(start);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(start));
        return QTest::qWaitFor([&] { return s->sharing() || !s->session(); }, 15000) &&
               s->sharing();
    }
    QString endpoint() const
    {
        return u"127.0.0.1:"_qs + QString::number(receiver->server()->port());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");
    }

    void init()
    {
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        senderEngine = std::make_unique<ScreenTestEngine>();
        senderEngine->desktopSources = {
            {u"screen:0"_qs, u"screen (1920×1080)"_qs, rtc::DesktopSource::Type::Screen},
            {u"screen:1"_qs, u"HDMI-1 (1920×1080)"_qs, rtc::DesktopSource::Type::Screen}};
        receiverEngine = std::make_unique<ScreenTestEngine>();
        receiverBeacons = std::make_unique<QUdpSocket>();
        QVERIFY(receiverBeacons->bind(QHostAddress::LocalHost, 0));

        ReceiverViewState::Settings rs;
        rs.server.port = 0;
        // The application's sender speaks only TLS to a receiver.
        rs.server.tlsDirectory = receiverTls.path();
        rs.server.stunUrl.clear();
        rs.discovery.target = QHostAddress::LocalHost;
        rs.discovery.port = receiverBeacons->localPort();
        rs.engine = receiverEngine.get();
        rs.localAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
        receiver = std::make_unique<ReceiverViewState>(rs);
        receiver->start();
        QVERIFY(QTest::qWaitFor(
            [&] { return receiver->isConnected() && receiver->pin() != u"------"_qs; }, 10000));

        auto &settings = SenderViewState::defaultSettings();
        settings.engine = senderEngine.get();
        settings.discovery.target = QHostAddress::LocalHost;
        settings.discovery.port = 0;
        settings.clientTiming.openTimeout = 2s;
        settings.clientTiming.retryBase = 20ms;
        settings.clientTiming.retryCap = 40ms;
        settings.resumeWindow = 30s;
        qml = std::make_unique<QQmlApplicationEngine>();
        qml->addImportPath(u"qrc:/qt/qml"_qs);
        // Placed beside the module's own files, so that its types resolve as they do there.
        qml->loadData(QByteArray(page), QUrl(u"qrc:/qt/qml/Glimmora/SenderScreenTest.qml"_qs));
        QVERIFY(!qml->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(qml->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(sender());
        QTRY_VERIFY_WITH_TIMEOUT(sender()->sources().size() == 2, 5000);
    }

    void cleanup()
    {
        qml.reset();
        window = nullptr;
        receiver.reset();
        QTest::qWait(50);
    }

    // One control per option: a click on its square, a click on its text and Space each write
    // the view model exactly once, the square shows what the view model holds, and the capture
    // gets exactly that.
    void soundOptionAsAUserWorksIt_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("captured"); // the sound devices after one action
        const QStringList none;
        for (const char *action : {"square", "text", "space"}) {
            QTest::addRow("system sound, %s", action)
                << u"systemAudioOption"_qs << QString::fromLatin1(action) << none;
            QTest::addRow("microphone, %s", action)
                << u"microphoneOption"_qs << QString::fromLatin1(action)
                << QStringList{u"system"_qs, u"microphone"_qs};
        }
    }
    void soundOptionAsAUserWorksIt()
    {
        QFETCH(QString, option);
        QFETCH(QString, action);
        QFETCH(QStringList, captured);
        SenderViewState *s = sender();
        const bool system = option == u"systemAudioOption"_qs;
        const auto value = [&] { return system ? s->shareSystemAudio() : s->shareMicrophone(); };
        QSignalSpy writes(s, system ? &SenderViewState::shareSystemAudioChanged
                                    : &SenderViewState::shareMicrophoneChanged);
        QQuickItem *control = item(option);
        QVERIFY(control);
        reveal(control);
        const auto act = [&] {
            if (action == u"square"_qs) {
                auto *square = control->property("indicator").value<QQuickItem *>();
                QTest::mouseClick(window, Qt::LeftButton, {}, centre(square));
            } else if (action == u"text"_qs) {
                auto *content = control->property("contentItem").value<QQuickItem *>();
                QQuickItem *title = content->childItems().first();
                QTest::mouseClick(window, Qt::LeftButton, {}, centre(title));
            } else {
                control->forceActiveFocus(Qt::TabFocusReason);
                QTest::keyClick(window, Qt::Key_Space);
            }
            QTest::qWait(20);
        };

        const bool before = value();
        QCOMPARE(control->property("checked").toBool(), before);
        act();
        QCOMPARE(writes.size(), 1);
        QCOMPARE(value(), !before);
        QCOMPARE(control->property("checked").toBool(), !before);
        if (action == u"square"_qs)
            shot(u"option-"_qs + option + u"-clicked"_qs);
        // The view model changed from elsewhere: the square follows (the binding held).
        system ? s->setShareSystemAudio(before) : s->setShareMicrophone(before);
        QCOMPARE(control->property("checked").toBool(), before);
        act();
        QCOMPARE(writes.size(), 3);
        QCOMPARE(control->property("checked").toBool(), !before);

        QVERIFY(startShare(endpoint()));
        QCOMPARE(senderEngine->soundSources, captured);
        const QStringList display = senderEngine->log.filter(u"getDisplayMedia"_qs);
        QCOMPARE(display.size(), 1);
        QVERIFY2(display[0].contains(captured.contains(u"system"_qs) ? uR"("audio":true)"_qs
                                                                     : uR"("audio":false)"_qs),
                 qPrintable(display[0]));
    }

    // The live form: the microphone switch only with a microphone track; then a link lost and
    // resumed, and a share whose pipeline stopped.
    void liveForm()
    {
        SenderViewState *s = sender();
        TcpRelay relay(receiver->server()->port());
        QVERIFY(startShare(relay.address()));
        QVERIFY(item(u"liveControls"_qs) && item(u"mediaSwitch"_qs));
        QVERIFY(!item(u"micSwitch"_qs)); // no microphone asked for: nothing to switch
        QCOMPARE(item(u"statusText"_qs)->property("text").toString(), live);
        reveal(item(u"statusBox"_qs));
        shot(u"sender-live"_qs);

        relay.cut();
        Q_EMIT s->manager()->connectionStateChanged(u"disconnected"_qs);
        Q_EMIT s->manager()->mediaFailed(u"the connection stayed disconnected"_qs);
        QCOMPARE(item(u"statusText"_qs)->property("text").toString(),
                 u"🔄 Yeniden bağlanılıyor…"_qs);
        QVERIFY(item(u"stopButton"_qs)); // the user can still end it
        shot(u"sender-reconnecting"_qs);
        QTest::qWait(300);
        QVERIFY(relay.restore());
        QTRY_COMPARE_WITH_TIMEOUT(item(u"statusText"_qs)->property("text").toString(), live, 10000);
        shot(u"sender-resumed"_qs);

        Q_EMIT s->manager()->connectionStateChanged(u"connected"_qs);
        Q_EMIT s->manager()->mediaFailed(u"the screen capture was revoked"_qs);
        QVERIFY(item(u"setupForm"_qs) && !item(u"liveControls"_qs));
        QCOMPARE(item(u"statusText"_qs)->property("text").toString(),
                 u"❌ Yayın kesildi: the screen capture was revoked"_qs);
        reveal(item(u"statusBox"_qs));
        shot(u"sender-link-lost"_qs);

        // With the microphone: its switch is there, and it switches the track.
        s->setShareMicrophone(true);
        QVERIFY(startShare(endpoint()));
        QQuickItem *mic = item(u"micSwitch"_qs);
        QVERIFY(mic);
        reveal(mic);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(mic));
        QVERIFY(s->micMuted());
        QCOMPARE(mic->property("text").toString(), u"Mic Kapalı"_qs);
        shot(u"sender-live-mic-muted"_qs);
    }

    // What the user sees while the media link is being made, and when it is not: the status line
    // says so, the form stays (nothing is live), and the form comes back with the reason.
    void linkThatNeverStands()
    {
        // A page whose view model waits for the link a short while.
        SenderViewState::defaultSettings().connectDeadline = 1500ms;
        const auto restore =
            qScopeGuard([] { SenderViewState::defaultSettings().connectDeadline = 15s; });
        cleanup();
        init();
        senderEngine->connectsOnAnswer = false;
        receiverEngine->connectsOnAnswer = false;
        SenderViewState *s = sender();
        s->setAddress(endpoint());
        s->setPin(receiver->pin());
        QQuickItem *start = item(u"startButton"_qs);
        reveal(start);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(start));
        QTRY_COMPARE(item(u"statusText"_qs)->property("text").toString(),
                     u"🔗 Alıcıyla görüntü bağlantısı kuruluyor..."_qs);
        QVERIFY(item(u"setupForm"_qs) && !item(u"liveControls"_qs));
        reveal(item(u"statusBox"_qs));
        shot(u"sender-linking"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(item(u"statusText"_qs)->property("text").toString(),
                                  u"❌ Görüntü bağlantısı kurulamadı: ağ, alıcıyla doğrudan "
                                  "bağlantıyı (UDP) engelliyor olabilir."_qs,
                                  5000);
        QVERIFY(item(u"setupForm"_qs) && item(u"startButton"_qs));
        QVERIFY(!s->sharing() && !s->session());
        reveal(item(u"statusBox"_qs));
        shot(u"sender-no-link"_qs);
    }

    // A receiver that shows another certificate than its stored entry pins: the page says so, the
    // PIN field comes back, and the PIN typed into it (on purpose) pairs anew and replaces the
    // entry. The entry stays until then.
    void changedReceiverAsksForThePin()
    {
        SenderViewState *s = sender();
        const ReceiverTrust stale{u"tok2-00112233445566778899aabbccddeeff"_qs, 2,
                                  QByteArray(32, '\x5a')};
        s->trustStore()->saveTrust(endpoint(), stale);
        s->setAddress(endpoint());
        QVERIFY(!item(u"pinField"_qs)); // trusted: one click, no PIN
        QQuickItem *start = item(u"startButton"_qs);
        reveal(start);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(start));
        QTRY_COMPARE_WITH_TIMEOUT(item(u"statusText"_qs)->property("text").toString(),
                                  u"❌ Alıcının kimliği değişti: PIN ile yeniden eşleştirin"_qs,
                                  10000);
        QCOMPARE(s->trustStore()->getTrust(endpoint()), stale);
        QQuickItem *pin = item(u"pinField"_qs);
        QVERIFY(pin);
        reveal(item(u"statusBox"_qs));
        shot(u"sender-receiver-changed"_qs);

        reveal(pin);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(pin));
        QTRY_VERIFY(pin->hasActiveFocus());
        for (const QChar digit : receiver->pin())
            QTest::keyClick(window, digit.toLatin1());
        QCOMPARE(s->pin(), receiver->pin());
        start = item(u"startButton"_qs);
        reveal(start);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(start));
        QTRY_COMPARE_WITH_TIMEOUT(item(u"statusText"_qs)->property("text").toString(), live, 10000);
        const auto trust = s->trustStore()->getTrust(endpoint());
        QVERIFY(trust && trust->fingerprint != stale.fingerprint);
        QCOMPARE(trust->fingerprint.size(), 32);
        QCOMPARE(senderEngine->connections.size(), size_t(1)); // captured for the PIN pairing only
    }

    // The selector and the second-monitor guide name the monitors alike.
    void monitorNames()
    {
        QQuickItem *combo = item(u"sourceCombo"_qs);
        QVERIFY(combo);
        QCOMPARE(combo->property("currentText").toString(), u"Ekran 1 — screen (1920×1080)"_qs);
        reveal(combo);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(u"guideButton"_qs)));
        QTRY_VERIFY(item(u"guideClose"_qs));
        QList<QQuickItem *> listed;
        collect(window->contentItem(), u"guideSource"_qs, listed);
        QStringList texts;
        for (QQuickItem *it : listed)
            if (!texts.contains(it->property("text").toString()))
                texts << it->property("text").toString();
        QCOMPARE(texts, QStringList({u"🖥  Ekran 1 — screen (1920×1080)"_qs,
                                     u"🖥  Ekran 2 — HDMI-1 (1920×1080)"_qs}));
        QTest::qWait(300);
        shot(u"guide"_qs);
    }

    // A name heard from the LAN is drawn as characters, cut short, never as markup.
    void peerNamesArePlainText()
    {
        SenderViewState *s = sender();
        QTRY_VERIFY(s->discovery() && s->discovery()->isListening());
        const QString markup =
            u"<b>TV</b><img src=\"http://127.0.0.1:9/x.png\">"_qs + QString(200, u'x');
        const QByteArray beacon = QByteArray::fromStdString(nlohmann::ordered_json{
            {"id", "tv-markup"},
            {"name", markup.toStdString()},
            {"port", 8788},
            {"role", "receiver"}}.dump());
        QUdpSocket socket;
        socket.writeDatagram(beacon, QHostAddress::LocalHost, s->discovery()->listeningPort());
        QTRY_VERIFY_WITH_TIMEOUT(item(u"cardName"_qs), 5000);
        QQuickItem *name = item(u"cardName"_qs);
        QCOMPARE(name->property("textFormat").toInt(), int(Qt::PlainText));
        const QString shown = name->property("text").toString();
        QVERIFY(shown.startsWith(u"<b>TV</b><img"_qs));
        QVERIFY(shown.size() <= 64);
        QVERIFY(name->property("elide").toInt() != 0);
        QCOMPARE(item(u"cardEndpoint"_qs)->property("textFormat").toInt(), int(Qt::PlainText));
        shot(u"sender-markup-card"_qs);
    }
};

int main(int argc, char **argv)
{
    // Clicks and keys need no screen; under the test environment's X server the pictures are
    // those of a real window.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    SenderScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sender_screen.moc"
