// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver tab as a user sees it, in the application's real window and QML, with the real
// signaling server on loopback and a recording media engine: what peers send is drawn as plain
// characters, the count badge keeps clear of the tiles' chips, and the fullscreen view's keys
// keep working after its bar was used.
#include "core/storage/preferences_store.h"
#include "core/webrtc/webrtc_manager.h"
#include "support/signal_peer.h"
#include "ui/active_stream_tile.h"
#include "ui/fullscreen_view_state.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using glimmora::Json;

namespace {

// Every item below `root` (popups included: they live in the window's overlay, under its content
// item), depth first.
void collect(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted,
             QList<QQuickItem *> &found)
{
    if (wanted(root))
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, wanted, found);
}

bool shownOnScreen(QQuickItem *item)
{
    for (QQuickItem *it = item; it; it = it->parentItem())
        if (!it->isVisible() || it->opacity() == 0)
            return false;
    return true;
}

QString offerText(const QString &from)
{
    return SignalMessage(QStringLiteral("offer"),
                         {.from = from, .payload = Json{{"sdp", "v=0 offer"}, {"type", "offer"}}})
        .toString();
}

QString leftText(const QString &from)
{
    return SignalMessage(QStringLiteral("left"), {.from = from}).toString();
}

} // namespace

class ReceiverWindowTest : public QObject
{
    Q_OBJECT

    ScreenTestEngine engine;
    QUdpSocket beacons;
    // Stands where a picture named in a peer's markup would be fetched from: it must stay unasked.
    QTcpServer imageHost;
    int imageRequests = 0;
    std::unique_ptr<QQuickView> window;
    QString shotDir;

    ReceiverViewState *receiver() const
    {
        return window->rootObject()->findChild<ReceiverViewState *>();
    }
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
    QRectF rectOf(QQuickItem *it) const
    {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    }
    void click(QQuickItem *it)
    {
        QVERIFY(it);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(it).center().toPoint());
    }
    void shot(const QString &name) const
    {
        if (!shotDir.isEmpty())
            window->grabWindow().save(shotDir + u'/' + name + u".png");
    }
    void handle(const QString &text)
    {
        // Detached on purpose: the screen answers the offer through the fake engine at once.
        receiver()->handleReceiverMessage(text);
    }
    QString markup() const
    {
        return QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\" width=300 height=300>"
                              "<b><font color=\"red\">Sahte</font></b>")
            .arg(imageHost.serverPort());
    }
    // The visible texts that hold `fragment`: each must be drawn as the characters it holds, on
    // one line, no wider than `maxWidth`.
    void checkShownAsCharacters(const QString &fragment, qreal maxWidth, int atLeast)
    {
        QList<QQuickItem *> texts;
        collect(
            window->contentItem(),
            [&](QQuickItem *it) {
                return it->inherits("QQuickText") && shownOnScreen(it) &&
                       it->property("text").toString().contains(fragment);
            },
            texts);
        QVERIFY2(texts.size() >= atLeast, qPrintable(QString::number(texts.size())));
        for (QQuickItem *text : texts) {
            const QString shown = text->property("text").toString();
            QVERIFY2(text->property("textFormat").toInt() == Qt::PlainText, qPrintable(shown));
            QVERIFY2(text->property("elide").toInt() == Qt::ElideRight, qPrintable(shown));
            QVERIFY2(text->width() <= maxWidth, qPrintable(QString::number(text->width())));
            // Never wrapped onto a second line (a text squeezed to no width has none at all).
            QVERIFY2(text->property("lineCount").toInt() <= 1,
                     qPrintable(shown + u" lines: "_qs + text->property("lineCount").toString() +
                                u" width: "_qs + QString::number(text->width()) + u" in "_qs +
                                text->parentItem()->objectName()));
            QVERIFY2(shown.size() <= 64 + 16, qPrintable(shown)); // the name and its frame text
        }
    }
    // A tile with a sound track, so that the fullscreen bar shows its volume group.
    ActiveStreamTile *tileWithSound(const QString &id)
    {
        handle(offerText(id));
        if (!QTest::qWaitFor([&] { return receiver()->tiles()->tile(id) != nullptr; }, 5000))
            return nullptr;
        ActiveStreamTile *tile = receiver()->tiles()->tile(id);
        auto stream = engine.stream(id + u"-remote");
        (void)stream->addTrack(engine.track(id + u"-a", QStringLiteral("audio")));
        tile->renderer()->setSrcObject(stream);
        return tile;
    }
    void removeAllTiles()
    {
        for (const QString &id : receiver()->tiles()->senderIds())
            handle(leftText(id));
        QTRY_COMPARE(receiver()->tiles()->rowCount(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");
        QStandardPaths::setTestModeEnabled(true);
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        QVERIFY(beacons.bind(QHostAddress::LocalHost, 0));
        QVERIFY(imageHost.listen(QHostAddress::LocalHost, 0));
        connect(&imageHost, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = imageHost.nextPendingConnection()) {
                ++imageRequests;
                socket->deleteLater();
            }
        });

        auto &settings = ReceiverViewState::defaultSettings();
        settings.server.port = 0;
        settings.server.address = QHostAddress(QHostAddress::LocalHost);
        settings.server.tls = false;
        settings.server.stunUrl.clear();
        settings.discovery.target = QHostAddress::LocalHost;
        settings.discovery.port = beacons.localPort();
        settings.engine = &engine;
        settings.localAddresses = [] { return QStringList{QStringLiteral("10.0.0.5")}; };

        QString error;
        window = openAppWindow({1280, 720}, &error);
        QVERIFY2(window, qPrintable(error));
        window->show();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(receiver());
        QTRY_VERIFY_WITH_TIMEOUT(receiver()->pin() != QLatin1String(ReceiverViewState::noPin),
                                 10000);
    }

    // Whatever a test left open (after a failure too) is closed, so that the next one starts on
    // the idle panel; and nothing that a peer's markup names was ever asked for.
    void cleanup()
    {
        for (QObject *dialog :
             window->rootObject()->findChildren<QObject *>(u"trustedDevicesDialog"_qs))
            QMetaObject::invokeMethod(dialog, "close");
        if (QQuickItem *page = item(u"fullscreenView"_qs))
            page->property("viewState").value<FullscreenStreamViewState *>()->exitFullscreen();
        QTRY_VERIFY(!item(u"fullscreenView"_qs));
        QTRY_VERIFY(!item(u"rootStack"_qs)->property("busy").toBool());
        removeAllTiles();
        QTest::qWait(200); // time for a picture to be asked for
        QCOMPARE(std::exchange(imageRequests, 0), 0);
    }

    void cleanupTestCase() { window.reset(); }

    // A tile whose link never stood says that it could not connect, and why; one whose link
    // stood and then went says that its picture was cut. Both over the tile, as drawn.
    void lostPictureSaysWhetherItEverConnected()
    {
        engine.connectsOnAnswer = false;
        ActiveStreamTile *never = tileWithSound(u"s1"_qs);
        engine.connectsOnAnswer = true;
        ActiveStreamTile *cut = tileWithSound(u"s2"_qs);
        QVERIFY(never && cut);
        QVERIFY(!item(u"pictureLost"_qs));
        Q_EMIT never->manager()->mediaFailed(u"the media connection failed"_qs);
        Q_EMIT cut->manager()->mediaFailed(u"the media connection failed"_qs);
        QTRY_COMPARE(items(u"pictureLost"_qs).size(), 2);
        QVERIFY(never->neverConnected());
        QVERIFY(!cut->neverConnected());
        // Only the sender whose link stood is waited for: the other one gives up, not retries.
        QCOMPARE(items(u"pictureReconnecting"_qs).size(), 1);
        QStringList titles;
        QStringList reasons;
        for (QQuickItem *title : items(u"pictureLostTitle"_qs))
            titles << title->property("text").toString();
        for (QQuickItem *reason : items(u"pictureLostReason"_qs))
            reasons << reason->property("text").toString();
        titles.sort();
        reasons.sort();
        QCOMPARE(titles, (QStringList{u"⚠️ Bağlantı kurulamadı"_qs,
                                      u"⚠️ Görüntü kesildi"_qs}));
        QCOMPARE(reasons,
                 (QStringList{u"Ağ, gönderen cihazla doğrudan bağlantıya (UDP) izin vermiyor "
                              "olabilir."_qs,
                              u"Gönderen cihazla bağlantı koptu."_qs}));
        // Each text stays inside its tile, in a small window too (the reason wraps there).
        const auto fits = [this] {
            for (QQuickItem *text : items(u"pictureLostReason"_qs) + items(u"pictureLostTitle"_qs))
                if (text->width() > text->parentItem()->parentItem()->width())
                    return false;
            return true;
        };
        QVERIFY(fits());
        shot(u"receiver-picture-lost-and-never-connected"_qs);
        window->resize(720, 480);
        QTRY_VERIFY(!items(u"pictureLost"_qs).isEmpty() &&
                    items(u"pictureLost"_qs).first()->width() < 400);
        QVERIFY(fits());
        QTest::qWait(200); // drawn at the new size
        shot(u"receiver-picture-lost-small-window"_qs);
        window->resize(1280, 720);
        QTRY_VERIFY(items(u"pictureLost"_qs).first()->width() > 400);
    }

    void peerTextsAreShownAsCharacters()
    {
        // A sender that names itself with markup pairs: the trusted-devices dialog lists it.
        const QString name = markup() + QString(300, u'W');
        SignalPeer sender(SignalPeer::url(receiver()->server()->port(), QStringLiteral("sender"),
                                          QStringLiteral("&name=") +
                                              QString::fromLatin1(QUrl::toPercentEncoding(name))));
        sender.sendProof(receiver()->pin(), sender.readSalt());
        QCOMPARE(sender.nextType(), QStringLiteral("paired"));
        QTRY_VERIFY(item(u"trustedButton"_qs));
        // The page has finished sliding in before it is clicked.
        QTRY_VERIFY(std::abs(rectOf(item(u"idleCard"_qs)).center().x() - 640) <= 1);
        click(item(u"trustedButton"_qs));
        QTRY_VERIFY(item(u"deviceList"_qs));
        QTest::qWait(300); // the dialog's opening transition
        shot(u"markup-trusted-devices"_qs);
        checkShownAsCharacters(u"<img src="_qs, 400, 1);
        if (QTest::currentTestFailed())
            return;
        click(item(u"closeButton"_qs));
        QTRY_VERIFY(!item(u"deviceList"_qs));
        QTest::qWait(300); // the dialog's closing transition, whose overlay takes clicks meanwhile

        // A sender id with markup in a relayed message: its tile and its fullscreen page.
        const QString id = markup() + u"s1"_qs;
        QVERIFY(tileWithSound(id));
        QTRY_VERIFY(item(u"nameChip"_qs));
        shot(u"markup-tile"_qs);
        checkShownAsCharacters(u"<img src="_qs, 1280 / 3.0, 1);
        if (QTest::currentTestFailed())
            return;
        click(item(u"fullscreenButton"_qs));
        QTRY_VERIFY(item(u"fullscreenView"_qs));
        QTRY_VERIFY(!item(u"rootStack"_qs)->property("busy").toBool());
        shot(u"markup-fullscreen"_qs);
        checkShownAsCharacters(u"<img src="_qs, 280, 1);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(u"fullscreenView"_qs));
    }

    void badgeKeepsClearOfTheChips()
    {
        QList<ActiveStreamTile *> tiles;
        for (int count : {1, 2, 4}) {
            while (tiles.size() < count) {
                tiles << tileWithSound(u"s"_qs + QString::number(tiles.size() + 1));
                QVERIFY(tiles.last());
            }
            QTRY_COMPARE(items(u"tileCell"_qs).size(), count);
            QTRY_VERIFY(item(u"badge"_qs));
            QTest::qWait(100); // laid out
            shot(u"grid-"_qs + QString::number(count));
            QQuickItem *badgeItem = item(u"badge"_qs);
            QVERIFY(badgeItem);
            const QRectF badge = rectOf(badgeItem);
            const QList<QQuickItem *> cells = items(u"tileCell"_qs);
            for (const QString &chip : {u"nameChip"_qs, u"audioChip"_qs}) {
                const QList<QQuickItem *> chips = items(chip);
                QCOMPARE(chips.size(), count);
                for (QQuickItem *it : chips) {
                    const QRectF r = rectOf(it);
                    QVERIFY2(!r.intersects(badge),
                             qPrintable(QStringLiteral("%1 tiles: %2 at %3,%4 under the badge")
                                            .arg(count)
                                            .arg(chip)
                                            .arg(r.x())
                                            .arg(r.y())));
                    // And inside its own cell.
                    QVERIFY(std::any_of(cells.begin(), cells.end(), [&](QQuickItem *cell) {
                        return rectOf(cell).contains(r);
                    }));
                }
            }
        }
    }

    void fullscreenKeysAfterUsingTheBar_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        const QList<std::pair<const char *, int>> keys = {{"Space", Qt::Key_Space},
                                                          {"M", Qt::Key_M},
                                                          {"Escape", Qt::Key_Escape},
                                                          {"F", Qt::Key_F},
                                                          {"F11", Qt::Key_F11}};
        for (const char *control :
             {"fullscreenMuteButton", "volumeSlider", "boostChip", "fitButton"})
            for (const auto &[keyName, key] : keys)
                QTest::addRow("%s then %s", control, keyName)
                    << QString::fromLatin1(control) << key;
    }
    void fullscreenKeysAfterUsingTheBar()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        ActiveStreamTile *tile = receiver()->tiles()->tile(u"s1"_qs);
        if (!tile)
            tile = tileWithSound(u"s1"_qs);
        QVERIFY(tile);
        QTRY_VERIFY(item(u"fullscreenButton"_qs));
        click(item(u"fullscreenButton"_qs));
        QTRY_VERIFY(item(u"fullscreenView"_qs));
        QQuickItem *page = item(u"fullscreenView"_qs);
        QTRY_VERIFY(!item(u"rootStack"_qs)->property("busy").toBool());
        auto *view = page->property("viewState").value<FullscreenStreamViewState *>();
        QVERIFY(view);
        view->setHideDelay(300);

        click(item(control));
        // The pointer stays where it clicked; the bar hides by itself.
        QTRY_VERIFY(!view->controlsVisible());
        const bool cover = view->cover();
        const bool muted = tile->muted();
        QTest::keyClick(window.get(), Qt::Key(key));
        switch (key) {
        case Qt::Key_Space:
            QTRY_COMPARE(view->cover(), !cover);
            QCOMPARE(tile->muted(), muted); // the key went to the page, not to a button
            break;
        case Qt::Key_M:
            QTRY_COMPARE(tile->muted(), !muted);
            QCOMPARE(view->cover(), cover);
            break;
        default:
            QTRY_VERIFY(!item(u"fullscreenView"_qs));
            return;
        }
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(u"fullscreenView"_qs));
        QTRY_VERIFY(!item(u"rootStack"_qs)->property("busy").toBool());
    }
};

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    ReceiverWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receiver_window.moc"
