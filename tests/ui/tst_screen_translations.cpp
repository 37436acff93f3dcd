// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Every text that the screens show can be translated, and in English they speak English. The
// application's real window and QML are toured as a user goes through them (home, trusted
// devices, tiles and their lost pictures, the fullscreen view, the receiver's error, the sender
// form, its errors, the second-monitor guide, the live panel), with a recording media engine and
// the real server on loopback.
//
// First with a marker translation, which wraps every text that went through a translation in
// ⟦…⟧: a visible text (or tooltip, or placeholder) with words outside the markers was never
// handed to tr()/qsTr(), and is named. Data is exempt: numbers, addresses, PINs, and the names
// that the test itself gave to peers and monitors. Then with the English catalogue, chosen as the
// program chooses it for LANGUAGE=en: the shown words are English. With GLIMMORA_SHOT_DIR set,
// each English stop is saved as a picture.
#include "core/storage/preferences_store.h"
#include "core/webrtc/webrtc_manager.h"
#include "reveal.h"
#include "support/signal_peer.h"
#include "ui/active_stream_tile.h"
#include "ui/fullscreen_view_state.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QUdpSocket>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using namespace std::chrono_literals;
using glimmora::Json;

namespace {

const QChar open = u'⟦';
const QChar close = u'⟧';

// Wraps every text that asks for a translation in markers, whatever its context.
class MarkerTranslator : public QTranslator
{
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return open + QString::fromUtf8(sourceText) + close;
    }
    bool isEmpty() const override { return false; }
};

// Names the test gave to what it shows (peers, monitors), and the product's name: data, not
// words to translate.
const QStringList dataTexts = {u"Salon-PC"_qs, u"Mutfak-PC"_qs, u"screen"_qs, u"HDMI-1"_qs,
                               u"Glimmora"_qs};

bool shownOnScreen(QQuickItem *item)
{
    for (QQuickItem *it = item; it; it = it->parentItem())
        if (!it->isVisible() || it->opacity() == 0)
            return false;
    return true;
}

void collect(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted,
             QList<QQuickItem *> &found)
{
    if (wanted(root))
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, wanted, found);
}

// The words of `text` that no translation went through: what is left after the marked parts and
// the data are taken out, if it still holds a word (two letters in a row).
QString untranslatedWords(QString text)
{
    for (qsizetype start; (start = text.indexOf(open)) >= 0;) {
        const qsizetype end = text.indexOf(close, start);
        if (end < 0)
            break;
        text.remove(start, end - start + 1);
    }
    for (const QString &data : dataTexts)
        text.remove(data);
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text.at(i).isLetter() && text.at(i - 1).isLetter())
            return text.trimmed();
    return {};
}

QString describe(QQuickItem *item)
{
    QStringList path;
    for (QQuickItem *it = item; it && path.size() < 4; it = it->parentItem())
        path << (it->objectName().isEmpty() ? QString::fromLatin1(it->metaObject()->className())
                                            : it->objectName());
    return path.join(u" < ");
}

QString offerText(const QString &from)
{
    return SignalMessage(QStringLiteral("offer"),
                         {.from = from, .payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}})
        .toString();
}

} // namespace

class ScreenTranslationsTest : public QObject
{
    Q_OBJECT

    ScreenTestEngine receiverEngine;
    ScreenTestEngine senderEngine;
    QUdpSocket beacons;
    QTemporaryDir receiverTls;
    std::unique_ptr<ReceiverViewState> otherReceiver; // the one the sender shares with
    std::unique_ptr<QQuickView> window;
    QString shotDir;
    // The texts shown at each stop of the tour: stop -> texts (tooltips and placeholders too).
    QMap<QString, QStringList> shown;
    // Texts with words that did not go through a translation, each with where it was.
    QStringList untranslated;

    QList<QQuickItem *> items(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(
            window->contentItem(),
            [&](QQuickItem *it) { return it->objectName() == name && shownOnScreen(it); }, found);
        return found;
    }
    QQuickItem *item(const QString &name) const
    {
        const auto found = items(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    ReceiverViewState *receiver() const
    {
        return window->rootObject()->findChild<ReceiverViewState *>();
    }
    SenderViewState *sender() const { return window->rootObject()->findChild<SenderViewState *>(); }
    void click(QQuickItem *it)
    {
        QVERIFY(it);
        if (QQuickItem *scroll = item(u"senderScroll"_qs)) {
            auto *flick = scroll->property("contentItem").value<QQuickItem *>();
            if (flick && flick->isAncestorOf(it))
                QVERIFY2(revealInWindow(window.get(), flick, it), qPrintable(describe(it)));
        }
        const QPointF centre = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void waitForTransitions()
    {
        QTRY_VERIFY(!item(u"rootStack"_qs)->property("busy").toBool());
        QTest::qWait(350); // popups' and pages' opening animations
    }

    // One stop of the tour: every visible text, tooltip and placeholder is read.
    void visit(const QString &stop)
    {
        QList<QQuickItem *> all;
        collect(
            window->contentItem(), [](QQuickItem *it) { return shownOnScreen(it); }, all);
        QStringList texts;
        const auto check = [&](QQuickItem *it, const QString &what, const QString &text) {
            if (text.trimmed().isEmpty())
                return;
            texts << text;
            const QString words = untranslatedWords(text);
            if (!words.isEmpty())
                untranslated << stop + u": " + describe(it) + u' ' + what + u" \"" + text +
                                    u"\" (\"" + words + u"\")";
        };
        for (QQuickItem *it : all) {
            if (it->inherits("QQuickText"))
                check(it, u"text"_qs, it->property("text").toString());
            if (it->inherits("QQuickTextInput") || it->inherits("QQuickTextEdit"))
                check(it, u"placeholder"_qs, it->property("placeholderText").toString());
            // Attached tooltips belong to the item they are attached to.
            for (QObject *child : it->children())
                if (child->inherits("QQuickToolTipAttached"))
                    check(it, u"tooltip"_qs, child->property("text").toString());
        }
        shown[stop] = texts;
        if (!shotDir.isEmpty())
            window->grabWindow().save(shotDir + u'/' + stop + u".png");
    }

    // The tour, as a user goes: each stop is visited once its screen has settled.
    void tour()
    {
        shown.clear();
        untranslated.clear();
        QString error;
        window = openAppWindow({1280, 800}, &error);
        QVERIFY2(window, qPrintable(error));
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(receiver());
        QTRY_VERIFY_WITH_TIMEOUT(receiver()->pin() != QLatin1String(ReceiverViewState::noPin),
                                 10000);
        QTRY_VERIFY(std::abs(item(u"idleCard"_qs)->mapToScene({}).x() +
                             item(u"idleCard"_qs)->width() / 2 - 640) <= 1);
        visit(u"home"_qs);

        // The trusted devices: none, then one that paired.
        click(item(u"trustedButton"_qs));
        QTRY_VERIFY(item(u"emptyText"_qs));
        waitForTransitions();
        visit(u"trusted-devices-empty"_qs);
        click(item(u"closeButton"_qs));
        QTRY_VERIFY(!item(u"trustedDevicesDialog"_qs) || !item(u"emptyText"_qs));
        QTest::qWait(350);
        SignalPeer peer(
            SignalPeer::url(receiver()->server()->port(), u"sender"_qs, u"&name=Mutfak-PC"_qs));
        peer.sendProof(receiver()->pin(), peer.readSalt());
        QCOMPARE(peer.nextType(), u"paired"_qs);
        click(item(u"trustedButton"_qs));
        QTRY_VERIFY(item(u"deviceList"_qs));
        waitForTransitions();
        visit(u"trusted-devices"_qs);
        click(item(u"closeButton"_qs));
        QTRY_VERIFY(!item(u"deviceList"_qs));
        QTest::qWait(350);

        // Two senders with sound; then one whose link never stood and one whose link went.
        receiverEngine.connectsOnAnswer = false;
        addTileWithSound(u"Salon-PC"_qs);
        receiverEngine.connectsOnAnswer = true;
        addTileWithSound(u"Mutfak-PC"_qs);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(items(u"tileCell"_qs).size(), 2);
        QTest::qWait(100);
        visit(u"tiles"_qs);
        for (const QString &id : {u"Salon-PC"_qs, u"Mutfak-PC"_qs})
            Q_EMIT receiver()->tiles()->tile(id)->manager()->mediaFailed(u"gone"_qs);
        QTRY_COMPARE(items(u"pictureLost"_qs).size(), 2);
        visit(u"tiles-picture-lost"_qs);

        // The fullscreen view with its bar.
        click(items(u"fullscreenButton"_qs).value(1));
        QTRY_VERIFY(item(u"fullscreenView"_qs));
        waitForTransitions();
        QTRY_VERIFY(item(u"controlBar"_qs));
        visit(u"fullscreen"_qs);
        // Its keys work once it has the keyboard, which it takes when it has opened (later on a
        // slow, sanitized build).
        QTRY_VERIFY([&] {
            QQuickItem *view = item(u"fullscreenView"_qs);
            QQuickItem *focused = window->activeFocusItem();
            return view && focused && (focused == view || view->isAncestorOf(focused));
        }());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(u"fullscreenView"_qs));
        waitForTransitions();
        for (const QString &id : receiver()->tiles()->senderIds())
            receiver()->handleReceiverMessage(
                SignalMessage(QStringLiteral("left"), {.from = id}).toString());
        QTRY_COMPARE(receiver()->tiles()->rowCount(), 0);

        // The sender tab: its form, a start without an address, the guide.
        QList<QQuickItem *> tabs;
        collect(
            window->contentItem(),
            [](QQuickItem *it) { return it->inherits("QQuickTabButton") && shownOnScreen(it); },
            tabs);
        QCOMPARE(tabs.size(), 2);
        click(tabs[1]);
        QTRY_VERIFY(sender());
        QTRY_VERIFY_WITH_TIMEOUT(sender()->sources().size() == 2, 5000);
        QTest::qWait(400); // the page has slid in
        visit(u"sender"_qs);
        click(item(u"startButton"_qs));
        QTRY_VERIFY(item(u"statusText"_qs));
        visit(u"sender-no-address"_qs);
        click(item(u"guideButton"_qs));
        QTRY_VERIFY(item(u"guideClose"_qs));
        QTest::qWait(350);
        visit(u"guide"_qs);
        click(item(u"guideClose"_qs));
        QTRY_VERIFY(!item(u"guideClose"_qs));
        QTest::qWait(350);

        // Live, with the microphone: the live panel.
        SenderViewState *s = sender();
        s->setAddress(u"127.0.0.1:"_qs + QString::number(otherReceiver->server()->port()));
        s->setPin(otherReceiver->pin());
        s->setShareMicrophone(true);
        click(item(u"startButton"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(s->sharing(), 15000);
        QTRY_VERIFY(item(u"micSwitch"_qs));
        QTest::qWait(100);
        visit(u"sender-live"_qs);
        click(item(u"stopButton"_qs));
        QTRY_VERIFY(!s->sharing());
        QTRY_VERIFY(item(u"startButton"_qs));

        // Back to the receiver tab, whose port is taken meanwhile: its error state.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, 0));
        ReceiverViewState::defaultSettings().server.port = squatter.serverPort();
        const auto restorePort =
            qScopeGuard([] { ReceiverViewState::defaultSettings().server.port = 0; });
        click(tabs[0]);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"errorText"_qs), 10000);
        QTest::qWait(400);
        visit(u"receiver-error"_qs);
    }

    void addTileWithSound(const QString &id)
    {
        receiver()->handleReceiverMessage(offerText(id));
        QVERIFY(QTest::qWaitFor([&] { return receiver()->tiles()->tile(id) != nullptr; }, 5000));
        ActiveStreamTile *tile = receiver()->tiles()->tile(id);
        auto stream = receiverEngine.stream(id + u"-remote");
        (void)stream->addTrack(receiverEngine.track(id + u"-a", QStringLiteral("audio")));
        tile->renderer()->setSrcObject(stream);
    }

    bool shows(const QString &stop, const QString &text) const
    {
        return shown.value(stop).contains(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        QVERIFY(beacons.bind(QHostAddress::LocalHost, 0));

        auto &rs = ReceiverViewState::defaultSettings();
        rs.server.port = 0;
        rs.server.address = QHostAddress(QHostAddress::LocalHost);
        rs.server.tls = false;
        rs.server.stunUrl.clear();
        rs.discovery.target = QHostAddress::LocalHost;
        rs.discovery.port = beacons.localPort();
        rs.engine = &receiverEngine;
        rs.localAddresses = [] { return QStringList{QStringLiteral("10.0.0.5")}; };

        senderEngine.desktopSources = {
            {u"screen:0"_qs, u"screen (1920×1080)"_qs, rtc::DesktopSource::Type::Screen},
            {u"screen:1"_qs, u"HDMI-1 (1920×1080)"_qs, rtc::DesktopSource::Type::Screen}};
        auto &ss = SenderViewState::defaultSettings();
        ss.engine = &senderEngine;
        ss.discovery.target = QHostAddress::LocalHost;
        ss.discovery.port = 0;

        // The receiver the sender tab shares with: the application's sender speaks TLS only.
        ReceiverViewState::Settings other = rs;
        other.server.tls = true;
        other.server.tlsDirectory = receiverTls.path();
        other.engine = &receiverEngine;
        otherReceiver = std::make_unique<ReceiverViewState>(other);
        otherReceiver->start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return otherReceiver->isConnected() &&
                       otherReceiver->pin() != QLatin1String(ReceiverViewState::noPin);
            },
            10000));
    }

    void cleanup()
    {
        window.reset();
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        QTest::qWait(50);
    }

    void cleanupTestCase() { otherReceiver.reset(); }

    // Every text of every stop went through a translation.
    void everyShownTextIsTranslatable()
    {
        MarkerTranslator marker;
        QVERIFY(QCoreApplication::installTranslator(&marker));
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&marker); });
        const QString keptShots = std::exchange(shotDir, QString());
        const auto restoreShots = qScopeGuard([&] { shotDir = keptShots; });
        tour();
        if (QTest::currentTestFailed())
            return;
        const QStringList stops = {u"fullscreen"_qs,
                                   u"guide"_qs,
                                   u"home"_qs,
                                   u"receiver-error"_qs,
                                   u"sender"_qs,
                                   u"sender-live"_qs,
                                   u"sender-no-address"_qs,
                                   u"tiles"_qs,
                                   u"tiles-picture-lost"_qs,
                                   u"trusted-devices"_qs,
                                   u"trusted-devices-empty"_qs};
        QCOMPARE(shown.keys(), stops);
        // The markers are there at all: the tour saw translated texts.
        QVERIFY(shows(u"home"_qs, u"⟦Bu Ekran Alıcı Olarak Hazır⟧"_qs));
        QVERIFY2(untranslated.isEmpty(),
                 qPrintable(u"Not translatable:\n"_qs + untranslated.join(u'\n')));
    }

    // LANGUAGE=en: the program's own choice loads the English catalogue, and the screens speak
    // English.
    void screensInEnglish()
    {
        QCOMPARE(GlimmoraApp::installTranslations(), GlimmoraApp::Language::English);
        tour();
        if (QTest::currentTestFailed())
            return;
        const QList<std::pair<QString, QString>> expected = {
            {u"home"_qs, u"This Screen Is Ready to Receive"_qs},
            {u"home"_qs, u"PAIRING CODE"_qs},
            {u"home"_qs, u"📺  Receiver (TV / Display)"_qs},
            {u"home"_qs, u"🛡️  Trusted Devices"_qs},
            {u"trusted-devices-empty"_qs, u"No trusted devices saved yet."_qs},
            {u"trusted-devices"_qs, u"Close"_qs},
            {u"tiles"_qs, u"Volume %1%"_qs.arg(qRound(ActiveStreamTile::startVolume * 100))},
            {u"tiles"_qs, u"Full Screen"_qs},
            {u"tiles-picture-lost"_qs, u"⚠️ Could not connect"_qs},
            {u"tiles-picture-lost"_qs, u"⚠️ Picture lost"_qs},
            {u"fullscreen"_qs, u"▣  Fit"_qs},
            {u"fullscreen"_qs, u"Exit Full Screen (Esc)"_qs},
            {u"sender"_qs, u"Share Screen (Sender)"_qs},
            {u"sender"_qs, u"Start Streaming"_qs},
            {u"sender"_qs, u"Multiple Screens Active (2 Monitors Found)"_qs},
            {u"guide"_qs, u"🖥️ Second Monitor Guide"_qs},
            {u"guide"_qs, u"Got It"_qs},
            {u"sender-live"_qs, u"Stop Streaming"_qs},
            {u"sender-live"_qs, u"Mic On"_qs},
            {u"sender-live"_qs, u"STREAM STATISTICS"_qs},
        };
        for (const auto &[stop, text] : expected)
            QVERIFY2(shows(stop, text), qPrintable(stop + u" lacks \"" + text + u"\"; it shows:\n" +
                                                   shown.value(stop).join(u'\n')));
        // The monitors' labels, which the form's list shows (the marker tour sees them there).
        QCOMPARE(SenderViewState::monitorLabel(1, u"HDMI-1"_qs), u"Screen 2 — HDMI-1"_qs);
        QCOMPARE(SenderViewState::monitorLabel(0, QString()), u"Screen 1"_qs);
        // The name a sender declares until the user gives one is in the screens' language too.
        QCOMPARE(QCoreApplication::translate("SenderViewState", SenderViewState::defaultName),
                 u"Phone/PC"_qs);
        // Nothing Turkish is left on the receiver's idle page nor on the sender's form.
        for (const QString &stop : {u"home"_qs, u"sender"_qs})
            for (const QString &text : shown.value(stop))
                QVERIFY2(!text.contains(QRegularExpression(u"[çğıöşüÇĞİÖŞÜ]"_qs)),
                         qPrintable(stop + u": " + text));
    }
};

int main(int argc, char **argv)
{
    // The English tour takes the program's path: the language comes from the environment.
    qputenv("LANGUAGE", "en");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "xcb");
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    ScreenTranslationsTest test;
    test.setObjectName(u"ScreenTranslationsTest"_qs);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_translations.moc"
