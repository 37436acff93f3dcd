// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver application as a user sees it: the real window and UI, the real engine and
// server, senders in a network namespace of the test's own. Browsers (Chromium over https with
// the receiver's PIN) and the project's test sender (a picture with a tone) share to it; the test
// reads the PIN off the screen, looks at the grid, the badge and the fullscreen view, and
// listens to the tile's volume at the sound server's null sink.
#include "core/storage/preferences_store.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/level_meter.h"
#include "core/webrtc/test_netns.h"
#include "host_window.h"
#include "ui/video_view_binding.h"
#include "support/coro_wait.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"

#include <QProcess>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cmath>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

using namespace std::chrono_literals;

namespace {

// A sender process whose output is kept for failure messages.
struct SenderProcess
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QStringList lines;

    void start(const QString &program, const QStringList &arguments)
    {
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [this] {
            while (process->canReadLine())
                lines << QString::fromUtf8(process->readLine()).trimmed();
        });
        process->start(program, arguments);
    }
    bool saw(const QString &text) const
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString &line) { return line.contains(text); });
    }
    QString log() const { return lines.join(QLatin1String(" | ")); }
    void stop()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->closeWriteChannel(); // a browser leaves when its input ends
        if (!process->waitForFinished(15000)) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    ~SenderProcess() { stop(); }
};

// Every item below `root` in the scene with that object name (Repeater's items have no QObject
// parent, so findChildren misses them).
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &found)
{
    if (root->objectName() == name)
        found << root;
    for (QQuickItem *child : root->childItems())
        collect(child, name, found);
}

float saturation(const QImage &image, const QRect &area)
{
    float best = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            best = std::max(best, image.pixelColor(x, y).hsvSaturationF());
    return best;
}

} // namespace

class ReceiverAppTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HostWindow> window;
    QString node;
    QString shotDir;
    QTemporaryDir profiles;

    QQuickItem *item(const char *name) const
    {
        QList<QQuickItem *> found;
        collect(window->contentItem(), QLatin1String(name), found);
        return found.isEmpty() ? nullptr : found.first();
    }
    QString text(const char *name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    ReceiverViewState *receiver() const
    {
        return window->rootObject()->findChild<ReceiverViewState *>();
    }
    QString pin() const
    {
        const QString shown = text("pinText");
        return QRegularExpression(u"^\\d{6}$"_qs).match(shown).hasMatch() ? shown : QString();
    }
    // The address the idle panel shows, without the port.
    QString host() const { return text("addressText").section(u':', 0, 0); }
    QList<QQuickItem *> visibleCells() const
    {
        QList<QQuickItem *> cells;
        QList<QQuickItem *> all;
        collect(window->contentItem(), u"tileCell"_qs, all);
        for (QQuickItem *cell : all)
            if (cell->isVisible() && cell->width() > 0)
                cells << cell;
        std::sort(cells.begin(), cells.end(), [](QQuickItem *a, QQuickItem *b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        return cells;
    }
    QRect rectOf(QQuickItem *it) const
    {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect();
    }
    // The count badge leaves every tile's name and sound chips readable.
    // Whether the window, as drawn, shows a picture in `cell` below its chips: a fiftieth of a
    // grid of points there is bright. The shared screens have colour bars and white windows (a
    // browser's, mostly black, has about a seventh); an empty tile is the dark page or black,
    // with none.
    bool drawsPicture(QQuickItem *cell) const
    {
        const QImage drawn = window->grabWindow();
        const qreal ratio = drawn.devicePixelRatio();
        const QRect area = rectOf(cell).adjusted(8, 60, -8, -8);
        int bright = 0, all = 0;
        for (int y = area.top(); y < area.bottom(); y += area.height() / 20 + 1) {
            for (int x = area.left(); x < area.right(); x += area.width() / 40 + 1) {
                const QColor c = drawn.pixelColor(QPoint(int(x * ratio), int(y * ratio)));
                ++all;
                if (std::max({c.red(), c.green(), c.blue()}) > 100)
                    ++bright;
            }
        }
        return bright > 0 && bright * 50 >= all;
    }

    bool badgeClearOfChips() const
    {
        QQuickItem *badge = item("badge");
        if (!badge || !badge->isVisible())
            return false;
        QList<QQuickItem *> chips;
        collect(window->contentItem(), u"nameChip"_qs, chips);
        collect(window->contentItem(), u"audioChip"_qs, chips);
        return std::none_of(chips.begin(), chips.end(), [&](QQuickItem *chip) {
            return chip->isVisible() && rectOf(chip).intersects(rectOf(badge));
        });
    }
    void shot(const QString &name) const
    {
        if (!shotDir.isEmpty())
            window->grabWindow().save(shotDir + u'/' + name + u".png");
    }

    void startTestSender(SenderProcess &sender, bool audio)
    {
        QStringList args{u"--host"_qs,        host(),    u"--pin"_qs,     pin(),
                         u"--width"_qs,       u"640"_qs, u"--height"_qs,  u"360"_qs,
                         u"--ice-address"_qs, host(),    u"--pattern"_qs, u"smpte"_qs};
        if (!audio)
            args << u"--no-audio"_qs;
        sender.start(QStringLiteral(GLIMMORA_TEST_SENDER), args);
    }
    void startBrowser(SenderProcess &browser, int slot)
    {
        browser.start(node, {QStringLiteral(GLIMMORA_SOURCE_DIR "/tests/ui/app_browser_sender.mjs"),
                             u"https://"_qs + host() + u":8788/"_qs, pin(),
                             profiles.path() + u"/b"_qs + QString::number(slot),
                             QString::number(1320 + 20 * slot), QString::number(760 + 20 * slot)});
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs a display (run under scripts/with-test-env.sh)");
        node = QStandardPaths::findExecutable(u"node"_qs);
        if (node.isEmpty() || QStandardPaths::findExecutable(u"chromium"_qs).isEmpty() ||
            !QFile::exists(QStringLiteral(GLIMMORA_SOURCE_DIR "/node_modules/playwright-core")))
            QSKIP("needs node, chromium and playwright-core (npm ci)");
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");

        QStandardPaths::setTestModeEnabled(true);
        PreferencesStore::resetShared();
        QFile::remove(PreferencesStore::defaultFilePath());
        rtc::EngineOptions options = rtc::EngineOptions::fromFlags({u"zeroPlayoutDelay"_qs});
        options.stunServer.clear(); // host candidates on the namespace's veth pair only
        rtc::initialize(options);
        ReceiverViewState::defaultSettings().server.stunUrl.clear();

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
        rtc::Engine::install(nullptr);
    }

    void windowAndIdlePanel()
    {
        QCOMPARE(window->title(), u"Glimmora"_qs);
        QCOMPARE(window->size(), QSize(1280, 720));
        QCOMPARE(window->framePosition(), QPoint(10, 10));

        QTRY_VERIFY_WITH_TIMEOUT(!pin().isEmpty(), 15000);
        QVERIFY2(host().startsWith(u"10.214."), qPrintable(text("addressText")));
        QVERIFY(text("addressText").endsWith(u":8788"));
        QVERIFY(!item("badge") || !item("badge")->isVisible());

        // The panel's emoji are drawn in colour, not as empty boxes of the text colour.
        const QImage image = window->grabWindow();
        shot(u"1-idle"_qs);
        QQuickItem *tab = item("tabBar");
        QVERIFY(tab);
        QVERIFY2(saturation(image, rectOf(item("idleCard")).adjusted(0, 0, 0, -300)) > 0.3,
                 "the television emoji has no colour");
    }

    void sendersShareAndTheGridFollows()
    {
        // One picture with a tone.
        SenderProcess tone;
        startTestSender(tone, true);
        QTRY_VERIFY2_WITH_TIMEOUT(text("badgeText") == u"1 Kaynak Yayında"_qs,
                                  qPrintable(tone.log()), 30000);
        ReceiverViewState *state = receiver();
        QVERIFY(state);
        ActiveStreamTile *toneTile = state->tiles()->tileAt(0);
        QVERIFY(toneTile);
        QTRY_VERIFY_WITH_TIMEOUT(toneTile->renderer()->videoSize() == QSize(640, 360), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(toneTile->hasAudio(), 10000);
        QCOMPARE(visibleCells().size(), 1);
        QCOMPARE(rectOf(visibleCells().at(0)).width(), 1280);
        // The colour bars fill the middle of the one tile.
        QTRY_VERIFY_WITH_TIMEOUT(saturation(window->grabWindow(), QRect(540, 300, 200, 100)) > 0.5,
                                 10000);
        shot(u"2-one-tile"_qs);
        QVERIFY(badgeClearOfChips());

        // The statistics overlay: the tile's "i" button shows what arrives, once a second, and
        // hides it again.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(item("statsButton")).center());
        QTRY_VERIFY_WITH_TIMEOUT(item("statsOverlay") && item("statsOverlay")->isVisible(), 10000);
        QTest::qWait(1200); // a second look gives the rates
        shot(u"2b-stats-overlay"_qs);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(item("statsButton")).center());
        QTRY_VERIFY(!item("statsOverlay")->isVisible());

        // Its volume at the sound card: 250 % is about 8 dB louder than 100 %; muted is silent.
        LevelMeter meter;
        if (meter.start()) {
            QVERIFY(waitFor(toneTile->setVolume(1.0), 5s));
            QTRY_VERIFY_WITH_TIMEOUT(meter.levelDb(800) > -50.0, 15000); // the tone has begun
            QTest::qWait(1500);
            const double normal = meter.levelDb(800);
            QVERIFY(waitFor(toneTile->setVolume(2.5), 5s));
            QTest::qWait(1500);
            const double boosted = meter.levelDb(800);
            QVERIFY(waitFor(toneTile->toggleMute(), 5s));
            QTest::qWait(1500);
            const double muted = meter.levelDb(800);
            qInfo() << "Level at 100%" << normal << "dB, at 250%" << boosted << "dB, muted" << muted
                    << "dB";
            QVERIFY2(boosted - normal > 5.0 && boosted - normal < 11.0,
                     qPrintable(QStringLiteral("%1 / %2").arg(normal).arg(boosted)));
            QVERIFY2(muted < normal - 30.0, qPrintable(QString::number(muted)));
            QVERIFY(waitFor(toneTile->toggleMute(), 5s));
        } else {
            qWarning("GLIMMORA-SKIP: no sound server: the volume is not measured");
        }

        // Fullscreen by a double click, out by Escape.
        const QRect cell = rectOf(visibleCells().at(0));
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(item("fullscreenView"));
        QQuickItem *page = item("fullscreenView");
        QQuickItem *stack = item("rootStack");
        QTRY_VERIFY(!stack->property("busy").toBool());
        QCOMPARE(stack->property("depth").toInt(), 2);
        // Over the whole content of the window, the tab bar included; the window is unchanged.
        QCOMPARE(rectOf(page), QRect(QPoint(0, 0), window->size()));
        QTRY_VERIFY(page->hasActiveFocus());
        QTRY_VERIFY_WITH_TIMEOUT(saturation(window->grabWindow(), QRect(540, 300, 200, 100)) > 0.5,
                                 10000);
        QCOMPARE(text("fitButton").contains(u"Sığdır"), true);
        // Drawn the way this process chose (GStreamer's GL item where it has one), the tile's
        // picture as well: a view that fell back to a VideoOutput would look the same.
        QCOMPARE(item("fullscreenVideo")->property("drawsWithGl").toBool(), VideoViews::glItems());
        QCOMPARE(item("tileVideo")->property("drawsWithGl").toBool(), VideoViews::glItems());
        shot(u"3-fullscreen"_qs);
        // The "I" key shows the statistics over the fullscreen picture too, and hides them again.
        const auto fullscreenStatsShown = [this] {
            QList<QQuickItem *> overlays;
            collect(item("fullscreenView"), u"statsOverlay"_qs, overlays);
            return std::any_of(overlays.begin(), overlays.end(),
                               [](QQuickItem *overlay) { return overlay->isVisible(); });
        };
        QVERIFY(!fullscreenStatsShown());
        // Shortcuts go to the active window only, as the user's keyboard does.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_I);
        QTRY_VERIFY(fullscreenStatsShown());
        QTest::qWait(1200); // a second look gives the rates
        shot(u"3b-fullscreen-stats"_qs);
        QTest::keyClick(window.get(), Qt::Key_I);
        QTRY_VERIFY(!fullscreenStatsShown());
        // A click on a bar control must not take the keyboard from the page: Escape still leaves.
        // The fit button reaches the picture: the view model's mode is the view's, and the GL
        // item covers the page or lies within it touching two of its sides.
        auto *viewState = page->property("viewState").value<QObject *>();
        QQuickItem *video = item("fullscreenVideo");
        QVERIFY(viewState && video);
        const auto pictureFollows = [&] {
            const bool cover = viewState->property("cover").toBool();
            if (video->property("cover").toBool() != cover)
                return false;
            QList<QQuickItem *> drawn;
            collect(video, u"glVideo"_qs, drawn);
            if (drawn.isEmpty())
                return !VideoViews::glItems(); // the VideoOutput fits or crops by itself
            const QRectF shown = drawn.first()->mapRectToItem(page, drawn.first()->boundingRect());
            const QRectF all = QRectF(QPointF(0, 0), page->size());
            if (cover)
                return shown.adjusted(-1, -1, 1, 1).contains(all);
            return all.adjusted(-1, -1, 1, 1).contains(shown) &&
                   (shown.width() >= all.width() - 1 || shown.height() >= all.height() - 1);
        };
        QVERIFY(pictureFollows());
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(item("fitButton")).center());
        QTRY_VERIFY(text("fitButton").contains(u"Doldur"));
        QTRY_VERIFY(pictureFollows());
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(item("fitButton")).center());
        QTRY_VERIFY(text("fitButton").contains(u"Sığdır"));
        QTRY_VERIFY(pictureFollows());
        // The controls hide when the pointer rests; moved over the picture, it shows them again
        // (the picture lets the pointer through to the page's handler).
        QVERIFY(viewState->setProperty("hideDelay", 300));
        QTest::mouseMove(window.get(), QPoint(500, 400));
        QTRY_VERIFY(!viewState->property("controlsVisible").toBool());
        QTest::mouseMove(window.get(), QPoint(640, 420));
        QTRY_VERIFY(viewState->property("controlsVisible").toBool());
        QVERIFY(page->hasActiveFocus());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item("fullscreenView"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QCOMPARE(stack->property("depth").toInt(), 1);
        QCOMPARE(window->size(), QSize(1280, 720));

        // Browsers join: two tiles side by side, then three with the lower right empty.
        SenderProcess browser1, browser2;
        startBrowser(browser1, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(text("badgeText") == u"2 Kaynak Yayında"_qs,
                                  qPrintable(browser1.log()), 60000);
        ActiveStreamTile *browserTile = state->tiles()->tileAt(1);
        QTRY_VERIFY_WITH_TIMEOUT(browserTile->renderer()->videoSize().width() > 0, 30000);
        QCOMPARE(browserTile->audioStateText(), u"Ses Yok"_qs); // no system sound on Linux
        auto cells = visibleCells();
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells.at(0)->y(), cells.at(1)->y());
        QCOMPARE(cells.at(0)->height(), cells.at(1)->height());
        QVERIFY(cells.at(0)->x() < cells.at(1)->x());
        shot(u"4-two-tiles"_qs);
        QVERIFY(badgeClearOfChips());

        startBrowser(browser2, 1);
        QTRY_VERIFY2_WITH_TIMEOUT(text("badgeText") == u"3 Kaynak Yayında"_qs,
                                  qPrintable(browser2.log()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(state->tiles()->tileAt(2)->renderer()->videoSize().width() > 0,
                                 30000);
        cells = visibleCells();
        QCOMPARE(cells.size(), 3);
        QVERIFY(cells.at(2)->y() > cells.at(0)->y());
        QCOMPARE(cells.at(2)->x(), cells.at(0)->x());
        // Every tile draws its stream, as the window shows it: a renderer that knows the stream's
        // size has not necessarily drawn a frame yet.
        for (int i = 0; i < 3; ++i)
            QTRY_VERIFY2_WITH_TIMEOUT(drawsPicture(cells.at(i)), qPrintable(QString::number(i)),
                                      10000);
        shot(u"5-three-tiles"_qs);
        QVERIFY(badgeClearOfChips());

        // The tone sender leaves: its place is freed and the others move up.
        tone.stop();
        QTRY_VERIFY_WITH_TIMEOUT(text("badgeText") == u"2 Kaynak Yayında"_qs, 20000);
        cells = visibleCells();
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells.at(0)->y(), cells.at(1)->y());
        QCOMPARE(state->tiles()->senderIds(), QStringList({u"s2"_qs, u"s3"_qs}));

        // Another tab and back: the browsers hear "receiver-gone", and the PIN is new.
        const QString oldPin = pin();
        QQuickItem *tabs = item("tabBar");
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          rectOf(tabs).topLeft() + QPoint(3 * tabs->width() / 4, 20));
        const QString gone = u"\"reason\":\"receiver-gone\""_qs;
        QTRY_VERIFY2_WITH_TIMEOUT(browser1.saw(gone) && browser2.saw(gone),
                                  qPrintable(browser1.log() + u" || "_qs + browser2.log()), 20000);
        QTRY_VERIFY(!receiver());
        shot(u"6-sender-tab"_qs);
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          rectOf(tabs).topLeft() + QPoint(tabs->width() / 4, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!pin().isEmpty() && pin() != oldPin, 15000);

        // Every sender that paired is listed as trusted; one can be removed.
        QQuickItem *button = item("trustedButton");
        QVERIFY(button);
        // The page has finished sliding in (the card is centred) before it is clicked.
        QTRY_VERIFY(std::abs(rectOf(item("idleCard")).center().x() - window->width() / 2) <= 1);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(button).center());
        QTRY_VERIFY(item("deviceList") && item("deviceList")->isVisible());
        QQuickItem *list = item("deviceList");
        QTRY_VERIFY(!item("rootStack")->property("busy").toBool());
        QTest::qWait(300); // the dialog's opening transition, for the picture only
        shot(u"7-trusted-devices"_qs);
        QCOMPARE(list->property("count").toInt(), 3);
        QQuickItem *remove = item("deleteButton");
        QVERIFY(remove);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(remove).center());
        QTRY_COMPARE(list->property("count").toInt(), 2);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, rectOf(item("closeButton")).center());
        QTRY_VERIFY(!item("deviceList") || !item("deviceList")->isVisible());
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
    ReceiverAppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receiver_app.moc"
