// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The fullscreen view's state: its control bar timer, keys, controls and texts, without a window.
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "ui/active_stream_tile.h"
#include "ui/fullscreen_view_state.h"
#include "ui_test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Each test function gets a new engine, tile and view from init(), so hide delays, fit mode, mute
// and volume set in one test never carry into the next.
class FullscreenViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> engine;
    // Declared after `engine` and before `view`, so on destruction the view goes first, then the
    // tile, then the engine the tile's renderer and manager were built on.
    std::unique_ptr<ActiveStreamTile> tile;
    std::unique_ptr<FullscreenStreamViewState> view;

    // Gives the tile's renderer a stream holding one audio track, which is what makes the view
    // report sound; tests that skip this run on a tile with no audio, where the state text reads
    // "Ses Yok".
    void withAudio()
    {
        auto stream = engine->stream(QStringLiteral("remote"));
        waitFor(stream->addTrack(engine->track(QStringLiteral("a1"), QStringLiteral("audio"))), 1s);
        tile->renderer()->setSrcObject(stream);
    }

private Q_SLOTS:
    // The tile is built with a fake renderer and a manager over the same test engine, and the view
    // is attached to it at once, so its hide timer is already running when a test begins.
    void init()
    {
        engine = std::make_unique<ScreenTestEngine>();
        tile = std::make_unique<ActiveStreamTile>(
            QStringLiteral("Kaynak (s1)"), std::make_unique<FakeRenderer>(engine.get()),
            std::make_unique<WebRtcManager>(nullptr, engine.get()));
        view = std::make_unique<FullscreenStreamViewState>();
        view->setTile(tile.get());
    }
    // The view is released before the tile it was given; the engine is only replaced by the next
    // init().
    void cleanup()
    {
        view.reset();
        tile.reset();
    }

    // With the audio track in place, the tile starts at 1.8, shown as "%180", and the view already
    // counts as boosted with the chip reading "🔥 %200".
    void opensVisibleWithTheTimerRunning()
    {
        withAudio();
        QVERIFY(view->controlsVisible());
        QVERIFY(view->isHideTimerActive());
        QCOMPARE(view->hideDelay(), 3000);
        QCOMPARE(view->cover(), false);
        QCOMPARE(view->fitText(), QStringLiteral("Sığdır"));
        QCOMPARE(view->label(), QStringLiteral("Kaynak (s1)"));
        QCOMPARE(view->sliderValue(), 1.8);
        QCOMPARE(view->percentText(), QStringLiteral("%180"));
        QCOMPARE(view->boostText(), QStringLiteral("🔥 %200"));
        QVERIFY(view->boosted());
        QCOMPARE(view->audioStateText(), QStringLiteral("Ses %180"));
    }

    void barHidesWhenIdleAndComesBackOnActivity()
    {
        // With a 20 ms delay the bar must hide on its own, and the spy must count exactly one
        // visibility change for it.
        QSignalSpy visible(view.get(), &FullscreenStreamViewState::controlsVisibleChanged);
        view->setHideDelay(20);
        QTRY_VERIFY(!view->controlsVisible());
        QCOMPARE(visible.count(), 1);
        view->resetHideTimer(); // hovering
        QVERIFY(view->controlsVisible());
        QVERIFY(view->isHideTimerActive());

        // A tap hides at once and leaves the timer alone; a tap on the hidden bar shows it.
        view->setHideDelay(60000);
        // The view is visible here, so this tap hides it; the next tap on the hidden bar shows it
        // again.
        view->pageTapped();
        QVERIFY(!view->controlsVisible());
        QVERIFY(view->isHideTimerActive());
        view->pageTapped();
        QVERIFY(view->controlsVisible());
    }

    void onlyARealPointerMoveKeepsTheBar()
    {
        view->setHideDelay(20);
        // The first move at (100, 100) records the position that the repeated move below is
        // compared against.
        view->pointerMoved(QPointF(100, 100));
        // The scene redraws under a still pointer and repeats the hover at the same place.
        QTRY_VERIFY(!view->controlsVisible());
        view->pointerMoved(QPointF(100, 100));
        QVERIFY(!view->controlsVisible());
        view->pointerMoved(QPointF(101, 100));
        QVERIFY(view->controlsVisible());
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("togglesFit");
        QTest::addColumn<bool>("togglesMute");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << true << true << false << false;
        QTest::newRow("F") << int(Qt::Key_F) << true << true << false << false;
        QTest::newRow("F11") << int(Qt::Key_F11) << true << true << false << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << true << false << true << false;
        QTest::newRow("M") << int(Qt::Key_M) << true << false << false << true;
        QTest::newRow("other") << int(Qt::Key_A) << false << false << false << false;
    }
    // The first press (not auto-repeat) must return `handled`, and only M may emit `changed`. Mute
    // is checked with QTRY because it is applied asynchronously. The repeats, sent with the repeat
    // flag set, must return false and leave close, fit and mute as they were.
    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, handled);
        QFETCH(bool, closes);
        QFETCH(bool, togglesFit);
        QFETCH(bool, togglesMute);
        QSignalSpy close(view.get(), &FullscreenStreamViewState::closeRequested);
        QSignalSpy changed(view.get(), &FullscreenStreamViewState::changed);
        QCOMPARE(view->keyPressed(key, false), handled);
        QCOMPARE(close.count(), closes ? 1 : 0);
        QCOMPARE(view->cover(), togglesFit);
        QTRY_COMPARE(tile->muted(), togglesMute);
        QCOMPARE(changed.count(), togglesMute ? 1 : 0);
        // Held down: the repeats do nothing at all.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(view->keyPressed(key, true), false);
        QCOMPARE(close.count(), closes ? 1 : 0);
        QCOMPARE(view->cover(), togglesFit);
        QCOMPARE(tile->muted(), togglesMute);
    }

    // Even with no audio track on the stream, M is handled and still mutes the tile.
    void muteKeyWorksWithoutSound()
    {
        QCOMPARE(view->hasAudio(), false);
        QCOMPARE(view->audioStateText(), QStringLiteral("Ses Yok"));
        QVERIFY(view->keyPressed(Qt::Key_M, false));
        QTRY_VERIFY(tile->muted());
    }

    // The bar is hidden first so the test can show that toggling the fit mode brings it back.
    void fitModeTogglesAndResetsTheTimer()
    {
        view->setHideDelay(60000);
        view->pageTapped(); // hidden
        view->toggleFitMode();
        QVERIFY(view->cover());
        QCOMPARE(view->fitText(), QStringLiteral("Doldur"));
        QVERIFY(view->controlsVisible());
        view->toggleFitMode();
        QCOMPARE(view->fitText(), QStringLiteral("Sığdır"));
    }

    // Each click flips between 2.0 and 1.0, so three clicks end on 2.0. `changed` stays at zero
    // until a click unmutes the tile.
    void boostChipSteps()
    {
        withAudio();
        QSignalSpy changed(view.get(), &FullscreenStreamViewState::changed);
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QCOMPARE(tile->volume(), 2.0);
        QCOMPARE(view->boostText(), QStringLiteral("🔥 %200"));
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QCOMPARE(tile->volume(), 1.0);
        QCOMPARE(view->boostText(), QStringLiteral("⚡ Boost"));
        QVERIFY(!view->boosted());
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QCOMPARE(tile->volume(), 2.0);
        QCOMPARE(changed.count(), 0); // nothing was muted

        // From the grid's highest step the chip goes back to normal.
        QVERIFY(waitFor(tile->setVolume(2.5), 1s));
        QCOMPARE(view->sliderValue(), 2.5);
        QCOMPARE(view->percentText(), QStringLiteral("%250"));
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QCOMPARE(tile->volume(), 1.0);

        // Boosting a muted tile unmutes it.
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QVERIFY(!tile->muted());
        QCOMPARE(changed.count(), 1);
    }

    // Moving the slider to 0 sets the volume without unmuting, so `changed` stays at 0. Moving it
    // to 0.7 unmutes and emits `changed` once.
    void sliderUnmutesUnlessMovedToZero()
    {
        withAudio();
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        QSignalSpy changed(view.get(), &FullscreenStreamViewState::changed);
        QVERIFY(waitFor(view->_sliderMoved(0.0), 1s));
        QCOMPARE(tile->volume(), 0.0);
        QVERIFY(tile->muted());
        QCOMPARE(changed.count(), 0);
        QVERIFY(waitFor(view->_sliderMoved(0.7), 1s));
        QCOMPARE(tile->volume(), 0.7);
        QVERIFY(!tile->muted());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(view->percentText(), QStringLiteral("%70"));
    }

    // The mute button must mute the tile, change the state text to "Sessiz" and emit `changed`
    // once.
    void muteButtonReportsTheChange()
    {
        withAudio();
        QSignalSpy changed(view.get(), &FullscreenStreamViewState::changed);
        QVERIFY(waitFor(view->_muteClicked(), 1s));
        QVERIFY(tile->muted());
        QCOMPARE(view->audioStateText(), QStringLiteral("Sessiz"));
        QCOMPARE(changed.count(), 1);
    }

    // Destroying the tile while the view still holds it must emit `audioChanged` at least once,
    // leave the view reporting no sound and keep the last label.
    void aTileReleasedWhileShownReadsSilent()
    {
        withAudio();
        QSignalSpy audio(view.get(), &FullscreenStreamViewState::audioChanged);
        tile.reset();
        QVERIFY(audio.count() >= 1);
        QCOMPARE(view->audioStateText(), QStringLiteral("Ses Yok"));
        QCOMPARE(view->hasAudio(), false);
        QCOMPARE(view->label(), QStringLiteral("Kaynak (s1)"));
        // Its controls do nothing harmful.
        QVERIFY(view->keyPressed(Qt::Key_M, false));
        QVERIFY(waitFor(view->_boostClicked(), 1s));
        QVERIFY(waitFor(view->_sliderMoved(1.0), 1s));
    }
};

// The view state is tested with no window, so a GUI-less application is enough to run the whole
// class.
QTEST_GUILESS_MAIN(FullscreenViewTest)
#include "tst_fullscreen_view.moc"
