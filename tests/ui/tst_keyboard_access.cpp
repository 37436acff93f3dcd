// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The screens worked with the keyboard alone, in the application's real window: not one mouse
// event. The sender pairs with a receiver and shares, going through its form in order with Tab;
// on the receiver, Tab goes from tile to tile and a tile's keys open it full screen, mute it and
// change its volume; the fullscreen bar is reached with Tab; the trusted-devices dialog is used
// and closed with keys. The control the keyboard is on wears the focus ring (GLIMMORA_SHOT_DIR
// keeps pictures of it).
#include "app_screens.h"
#include "core/discovery/discovered_device.h"
#include "support/signal_peer.h"
#include "ui/discovered_devices_model.h"
#include "ui/fullscreen_view_state.h"
#include "ui/glimmora_app.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

class KeyboardAccessTest : public QObject
{
    Q_OBJECT

    AppScreens app;
    // Where Tab stopped on an item that takes no keyboard focus of its own.
    QStringList deadStops;

    // The name of the control the keyboard is on: its own objectName or its nearest named
    // ancestor's (a text field's inner editor is the field).
    QString focusName() const
    {
        for (QQuickItem *it = app.focused(); it; it = it->parentItem())
            if (!it->objectName().isEmpty())
                return it->objectName();
        return {};
    }
    // Presses Tab until the keyboard is on `name`; the names passed on the way, in order. Empty
    // when it never got there within `most` presses.
    QStringList tabTo(const QString &name, int most = 30, Qt::Key key = Qt::Key_Tab)
    {
        QStringList passed;
        for (int i = 0; i < most; ++i) {
            QTest::keyClick(app.window.get(), key);
            QTest::qWait(20);
            passed << focusName();
            // A stop on something that is no control (a page itself) looks like a lost key.
            const auto reachedByTab = [](QQuickItem *it) {
                for (; it; it = it->parentItem())
                    if (it->activeFocusOnTab())
                        return true; // it, or the list it is the current item of
                return false;
            };
            if (app.focused() && !reachedByTab(app.focused()))
                deadStops << passed.join(u" > "_qs) + u" ("_qs +
                                 QString::fromLatin1(app.focused()->metaObject()->className()) +
                                 u')';
            if (passed.last() == name)
                return passed;
        }
        qWarning().noquote() << "never reached" << name << "through" << passed.join(u", ");
        return {};
    }
    // The focus ring of the control the keyboard is on is drawn.
    bool ringShown(QQuickItem *control) const
    {
        QList<QQuickItem *> rings;
        AppScreens::collect(
            control->parentItem() ? control->parentItem() : control,
            [](QQuickItem *it) { return it->objectName() == u"focusRing"_qs; }, rings);
        for (QQuickItem *ring : rings)
            if (AppScreens::shownOnScreen(ring) &&
                (ring->parentItem() == control ||
                 ring->property("target").value<QQuickItem *>() == control ||
                 control->isAncestorOf(ring)))
                return true;
        return false;
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(app.window.get(), c.toLatin1());
    }
    QQuickItem *focusedControl(const QString &name) const
    {
        for (QQuickItem *it = app.focused(); it; it = it->parentItem())
            if (it->objectName() == name)
                return it;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
        QString why;
        QVERIFY2(app.prepare(&why), qPrintable(why));
    }

    void init()
    {
        QString why;
        QVERIFY2(app.open({1280, 800}, &why), qPrintable(why));
        QTRY_VERIFY(app.item(u"trustedButton"_qs));
        QVERIFY(app.settle());
    }

    void cleanup()
    {
        const QStringList dead = std::exchange(deadStops, {});
        QVERIFY2(dead.isEmpty(), qPrintable(dead.join(u"; ")));
        app.window.reset();
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        QTest::qWait(50);
    }

    // The receiver's buttons: a new PIN with Enter, the trusted devices' dialog opened, an entry
    // removed and the dialog closed with Escape.
    void receiverIdleByKeys()
    {
        const QString pin = app.receiver()->pin();
        QVERIFY(!tabTo(u"regenButton"_qs).isEmpty());
        QVERIFY(ringShown(focusedControl(u"regenButton"_qs)));
        app.shot(u"focus-ring-new-pin"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_VERIFY(app.receiver()->pin() != pin &&
                    app.receiver()->pin() != QLatin1String(ReceiverViewState::noPin));

        SignalPeer peer(
            SignalPeer::url(app.receiver()->server()->port(), u"sender"_qs, u"&name=Mutfak-PC"_qs));
        peer.sendProof(app.receiver()->pin(), peer.readSalt());
        QCOMPARE(peer.nextType(), u"paired"_qs);
        QCOMPARE(tabTo(u"trustedButton"_qs, 3), QStringList{u"trustedButton"_qs});
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_VERIFY(app.item(u"deviceList"_qs));
        QVERIFY(app.settle());
        QCOMPARE(app.receiver()->trustedDevices()->rowCount(), 1);
        QVERIFY(!tabTo(u"deleteButton"_qs, 4).isEmpty());
        app.shot(u"focus-ring-trusted-device-remove"_qs);
        // Tab stays in the dialog: remove, Close, remove again.
        QCOMPARE(tabTo(u"deleteButton"_qs, 4),
                 (QStringList{u"closeButton"_qs, u"deleteButton"_qs}));
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_COMPARE(app.receiver()->trustedDevices()->rowCount(), 0);
        QTRY_VERIFY(app.item(u"emptyText"_qs));
        QTest::keyClick(app.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!app.item(u"emptyText"_qs));
    }

    // Tab goes from tile to tile; on a tile, its keys.
    void tilesByKeys()
    {
        ActiveStreamTile *first = app.addTileWithSound(u"Salon-PC"_qs);
        ActiveStreamTile *second = app.addTileWithSound(u"Mutfak-PC"_qs);
        QVERIFY(first && second);
        QTRY_COMPARE(app.items(u"tileCell"_qs).size(), 2);
        QVERIFY(app.settle());
        const auto tileOnKeyboard = [&]() -> ActiveStreamTile * {
            QQuickItem *cell = focusedControl(u"tileCell"_qs);
            return cell ? cell->property("streamTile").value<ActiveStreamTile *>() : nullptr;
        };

        // From the tabs, the first tile; one more Tab, the second: their buttons are no stops.
        QVERIFY(!tabTo(u"tileCell"_qs, 6).isEmpty());
        QCOMPARE(tileOnKeyboard(), first);
        QCOMPARE(tabTo(u"tileCell"_qs, 1), QStringList{u"tileCell"_qs});
        QCOMPARE(tileOnKeyboard(), second);
        QVERIFY(ringShown(focusedControl(u"tileCell"_qs)));
        app.shot(u"focus-ring-tile"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Backtab);
        QCOMPARE(tileOnKeyboard(), first);

        // M mutes this tile only; + and − move its volume by tens; I shows its statistics.
        const int level = first->volumePercent();
        const int otherLevel = second->volumePercent();
        QCOMPARE(level % 10, 0);
        QTest::keyClick(app.window.get(), Qt::Key_M);
        QTRY_VERIFY(first->muted());
        QVERIFY(!second->muted());
        QTest::keyClick(app.window.get(), Qt::Key_Plus);
        QTRY_COMPARE(first->volumePercent(), level + 10);
        QTest::keyClick(app.window.get(), Qt::Key_Minus);
        QTest::keyClick(app.window.get(), Qt::Key_Minus);
        QTRY_COMPARE(first->volumePercent(), level - 10);
        QCOMPARE(second->volumePercent(), otherLevel);
        QVERIFY(first->muted()); // the level changes, the tile stays muted
        QTest::keyClick(app.window.get(), Qt::Key_M);
        QTRY_VERIFY(!first->muted());
        QQuickItem *cell = focusedControl(u"tileCell"_qs);
        QList<QQuickItem *> overlays;
        AppScreens::collect(
            cell, [](QQuickItem *it) { return it->objectName() == u"statsOverlay"_qs; }, overlays);
        QCOMPARE(overlays.size(), 1);
        QVERIFY(!overlays[0]->property("open").toBool());
        QTest::keyClick(app.window.get(), Qt::Key_I);
        QTRY_VERIFY(overlays[0]->property("open").toBool());
        QVERIFY(!app.window->rootObject()->property("statsShown").toBool()); // not every tile's
        QTest::keyClick(app.window.get(), Qt::Key_I);
        QTRY_VERIFY(!overlays[0]->property("open").toBool());

        // Enter: this tile full screen. There M mutes it, Tab enters the bar (which stays while
        // the keyboard is on it), Space works the control, Escape leaves.
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_VERIFY(app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        auto *view = app.item(u"fullscreenView"_qs)
                         ->property("viewState")
                         .value<FullscreenStreamViewState *>();
        QCOMPARE(view->tile(), first);
        view->setHideDelay(200);
        QTRY_VERIFY(!view->controlsVisible());
        QTest::keyClick(app.window.get(), Qt::Key_M);
        QTRY_VERIFY(first->muted());
        QTest::keyClick(app.window.get(), Qt::Key_Tab);
        QTRY_COMPARE(focusName(), u"leaveButton"_qs);
        QVERIFY(app.item(u"controlBar"_qs)); // shown
        QCOMPARE(tabTo(u"fullscreenMuteButton"_qs, 1), QStringList{u"fullscreenMuteButton"_qs});
        QTest::qWait(400); // longer than the bar's delay: it stays for the keyboard
        QTRY_VERIFY(app.item(u"controlBar"_qs));
        QVERIFY(ringShown(focusedControl(u"fullscreenMuteButton"_qs)));
        app.shot(u"focus-ring-fullscreen-bar"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_VERIFY(!first->muted());
        QCOMPARE(tabTo(u"volumeSlider"_qs, 1), QStringList{u"volumeSlider"_qs});
        QTest::keyClick(app.window.get(), Qt::Key_Right);
        QTRY_VERIFY(first->volumePercent() > level - 10);
        QVERIFY(!tabTo(u"exitButton"_qs, 6).isEmpty());
        // The page's own keys still reach it from the bar.
        QTest::keyClick(app.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        // Back on the grid, the keyboard is on the tile it left from.
        QTRY_COMPARE(tileOnKeyboard(), first);
        const bool muted = first->muted();
        QTest::keyClick(app.window.get(), Qt::Key_M);
        QTRY_COMPARE(first->muted(), !muted);
    }

    // The sender: the tab chosen, the form filled in its order, the share started, the live
    // controls used and the share stopped, all with keys.
    void pairAndShareByKeys()
    {
        // The tabs: the receiver's first; the arrow and Space choose the sender's.
        QVERIFY(!tabTo(u"tabBar"_qs, 6, Qt::Key_Backtab).isEmpty() || focusName() == u"tabBar"_qs);
        QQuickItem *tabBar = app.item(u"tabBar"_qs);
        QVERIFY(tabBar->isAncestorOf(app.focused()));
        QTest::keyClick(app.window.get(), Qt::Key_Right);
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_COMPARE(tabBar->property("currentIndex").toInt(), 1);
        QTRY_VERIFY(app.sender());
        QTRY_VERIFY_WITH_TIMEOUT(app.sender()->sources().size() == 2, 5000);
        QVERIFY(app.settle());
        SenderViewState *s = app.sender();

        // Two receivers heard on the LAN: the arrows go along them, Enter picks one.
        const QStringList hostPort = app.endpoint().split(u':');
        s->devices()->setDevices(
            {DiscoveredDevice(u"r1"_qs, u"Salon-TV"_qs, u"127.0.0.2"_qs, 8788, u"receiver"_qs),
             DiscoveredDevice(u"r2"_qs, u"Mutfak-TV"_qs, hostPort[0], hostPort[1].toLongLong(),
                              u"receiver"_qs)});
        QTRY_VERIFY(app.item(u"deviceCards"_qs));
        QVERIFY(!tabTo(u"deviceCard_0"_qs, 6).isEmpty());
        QVERIFY(focusedControl(u"deviceCards"_qs));
        QVERIFY(ringShown(focusedControl(u"deviceCard_0"_qs)));
        QTest::keyClick(app.window.get(), Qt::Key_Right);
        QCOMPARE(focusName(), u"deviceCard_1"_qs);
        app.shot(u"focus-ring-sender-discovered"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_COMPARE(s->address(), app.endpoint());

        // Address (filled by the pick), PIN, then the screens, the sound, the frame rate and
        // start, in that order.
        QCOMPARE(tabTo(u"addressField"_qs, 1), QStringList{u"addressField"_qs});
        QVERIFY(ringShown(focusedControl(u"addressField"_qs)));
        app.shot(u"focus-ring-sender-address"_qs);
        QCOMPARE(tabTo(u"pinField"_qs, 1), QStringList{u"pinField"_qs});
        type(app.otherReceiver->pin());
        QCOMPARE(s->pin(), app.otherReceiver->pin());
        const QStringList rest = tabTo(u"startButton"_qs, 20);
        QVERIFY(!rest.isEmpty());
        const QStringList order = {u"sourceCombo"_qs,      u"systemAudioOption"_qs,
                                   u"microphoneOption"_qs, u"mode30"_qs,
                                   u"mode60"_qs,           u"startButton"_qs};
        qsizetype at = -1;
        for (const QString &name : order) {
            const qsizetype next = rest.indexOf(name, at + 1);
            QVERIFY2(next > at, qPrintable(name + u" out of order in "_qs + rest.join(u", ")));
            at = next;
        }
        QVERIFY2(!rest.contains(u""_qs), qPrintable(rest.join(u", "))); // no stop without a name

        // The guide opens with Space on its button and closes with Escape.
        QVERIFY(!tabTo(u"guideButton"_qs, 12, Qt::Key_Backtab).isEmpty());
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_VERIFY(app.item(u"guideClose"_qs));
        QVERIFY(app.settle());
        QTest::keyClick(app.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!app.item(u"guideClose"_qs));
        QVERIFY(app.settle());
        QTRY_COMPARE(focusName(), u"guideButton"_qs); // back where it was
        QVERIFY(!tabTo(u"startButton"_qs, 12).isEmpty());

        // On the way back: 60 FPS with Enter, the microphone with Space.
        QCOMPARE(s->fps(), 30);
        QCOMPARE(tabTo(u"mode60"_qs, 1, Qt::Key_Backtab), QStringList{u"mode60"_qs});
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_COMPARE(s->fps(), 60);
        QVERIFY(!tabTo(u"microphoneOption"_qs, 2, Qt::Key_Backtab).isEmpty());
        QVERIFY(!s->shareMicrophone());
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_VERIFY(s->shareMicrophone());
        app.shot(u"focus-ring-sender-sound-option"_qs);
        QVERIFY(!tabTo(u"startButton"_qs, 6).isEmpty());
        QVERIFY(ringShown(focusedControl(u"startButton"_qs)));
        app.shot(u"focus-ring-sender-start"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(s->sharing(), 15000);
        QCOMPARE(app.otherReceiver->tiles()->rowCount(), 1);

        // Live: the media and microphone switches, then stop.
        QTRY_VERIFY(app.item(u"micSwitch"_qs));
        QVERIFY(app.settle());
        QVERIFY(!tabTo(u"mediaSwitch"_qs, 10).isEmpty());
        app.shot(u"focus-ring-sender-live"_qs);
        QTest::keyClick(app.window.get(), Qt::Key_Space);
        QTRY_VERIFY(s->systemAudioMuted());
        QCOMPARE(tabTo(u"micSwitch"_qs, 1), QStringList{u"micSwitch"_qs});
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_VERIFY(s->micMuted());
        QVERIFY(!tabTo(u"stopButton"_qs, 4).isEmpty());
        QTest::keyClick(app.window.get(), Qt::Key_Return);
        QTRY_VERIFY(!s->sharing());
    }
};

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    KeyboardAccessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboard_access.moc"
