// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The stream tile's volume, mute and text rules, the grid's layout and stepping rules, and the
// receiver's address list, without a window.
#include "core/webrtc/webrtc_manager.h"
#include "support/coro_wait.h"
#include "ui/active_stream_tile.h"
#include "ui/local_addresses.h"
#include "ui/stream_grid.h"
#include "ui/tile_list_model.h"
#include "ui_test_support.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

using glimmora::Json;

using namespace std::chrono_literals;

// Each test drives tiles against a ScreenTestEngine. engine->log records each track, renderer and
// connection call as a text line such as "track.setVolume a1 0", and engine->failing lists calls
// that should fail.
class StreamTileTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> engine;

    // The label is built as "Kaynak (id)". The renderer and the manager both run on the current
    // test's engine.
    std::unique_ptr<ActiveStreamTile> makeTile(const QString &id = QStringLiteral("s1"))
    {
        return std::make_unique<ActiveStreamTile>(
            QStringLiteral("Kaynak (") + id + QLatin1Char(')'),
            std::make_unique<FakeRenderer>(engine.get()),
            std::make_unique<WebRtcManager>(nullptr, engine.get()));
    }
    // A stream with the given audio tracks (and one video track) attached to the tile.
    std::shared_ptr<FakeStream> attach(ActiveStreamTile &tile, const QStringList &audio)
    {
        // The stream id is always "remote". Audio tracks are added before the single video track
        // "v", and each addition is awaited for up to a second.
        auto stream = engine->stream(QStringLiteral("remote"));
        for (const QString &id : audio)
            waitFor(stream->addTrack(engine->track(id, QStringLiteral("audio"))), 1s);
        waitFor(stream->addTrack(engine->track(QStringLiteral("v"), QStringLiteral("video"))), 1s);
        tile.renderer()->setSrcObject(stream);
        // Clearing the log after the setup calls leaves only the calls the test itself triggers.
        engine->log.clear();
        return stream;
    }

private Q_SLOTS:
    // init runs before every test function, so neither the log nor the failing list carries over
    // from one test to the next.
    void init() { engine = std::make_unique<ScreenTestEngine>(); }

    void percentages_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("percent");
        QTest::newRow("start") << 1.8 << 180;
        QTest::newRow("normal") << 1.0 << 100;
        QTest::newRow("slider end") << 2.5 << 250;
        // The percentage is truncated, not rounded: 0.29 × 100 in double precision is just under
        // 29, so it becomes 28.
        QTest::newRow("0.29 is a little under 29") << 0.29 << 28;
        QTest::newRow("silence") << 0.0 << 0;
    }
    void percentages()
    {
        QFETCH(double, volume);
        QFETCH(int, percent);
        QCOMPARE(ActiveStreamTile::percent(volume), percent);
    }

    void setVolumeClamps_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("stored");
        // Stored volumes are clamped to the range 0 to 3, and NaN is stored as 0. Even a clamped
        // value emits audioChanged.
        QTest::newRow("inside") << 2.7 << 2.7;
        QTest::newRow("above") << 4.0 << 3.0;
        QTest::newRow("below") << -0.5 << 0.0;
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }
    void setVolumeClamps()
    {
        QFETCH(double, requested);
        QFETCH(double, stored);
        auto tile = makeTile();
        QSignalSpy changed(tile.get(), &ActiveStreamTile::audioChanged);
        QVERIFY(waitFor(tile->setVolume(requested), 1s));
        QCOMPARE(tile->volume(), stored);
        QVERIFY(changed.count() >= 1);
        // With no stream attached, setVolume only stores the value.
        QVERIFY(engine->log.isEmpty()); // no stream: no track touched
    }

    void startsSilentUntilAStreamWithSoundArrives()
    {
        auto tile = makeTile();
        QCOMPARE(tile->label(), QStringLiteral("Kaynak (s1)"));
        // A new tile starts at volume 1.8 and unmuted. It still reports no sound and raises the
        // audio warning, because it has no audio track yet.
        QCOMPARE(tile->volume(), 1.8);
        QCOMPARE(tile->muted(), false);
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses Yok"));
        QVERIFY(tile->audioWarning());

        QSignalSpy changed(tile.get(), &ActiveStreamTile::audioChanged);
        auto stream = attach(*tile, {});
        // A stream with only video keeps the no-sound text.
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses Yok")); // video only
        QVERIFY(waitFor(
            stream->addTrack(engine->track(QStringLiteral("a"), QStringLiteral("audio"))), 1s));
        // An audio track added after the stream was attached is picked up, and the text switches
        // to the stored volume as a percentage.
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses %180"));
        QVERIFY(!tile->audioWarning());
        QVERIFY(changed.count() >= 2); // the stream, then its late audio track
    }

    void toggleMuteWithoutStreamOnlyFlips()
    {
        auto tile = makeTile();
        // Without a stream, muting flips the flag and touches no track. The text stays at no sound
        // rather than muted.
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        QCOMPARE(tile->muted(), true);
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses Yok"));
        QVERIFY(engine->log.isEmpty());
    }

    void muteAndVolumeOnTracks()
    {
        auto tile = makeTile();
        attach(*tile, {QStringLiteral("a1")});

        QVERIFY(waitFor(tile->toggleMute(), 1s));
        // Muting both disables each audio track and sets its volume to 0, in that order.
        QCOMPARE(engine->log, QStringList({QStringLiteral("track.setEnabled a1 0"),
                                           QStringLiteral("track.setVolume a1 0")}));
        QCOMPARE(tile->audioStateText(), QStringLiteral("Sessiz"));

        // A new volume on a muted tile is stored, not heard.
        engine->log.clear();
        QVERIFY(waitFor(tile->setVolume(1.5), 1s));
        // While muted, a new volume is kept in the tile, but the track is set to 0 again instead
        // of 1.5.
        QCOMPARE(engine->log, QStringList({QStringLiteral("track.setVolume a1 0")}));
        QCOMPARE(tile->volume(), 1.5);
        QCOMPARE(tile->audioStateText(), QStringLiteral("Sessiz"));

        engine->log.clear();
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        // Unmuting enables the track and then applies the stored 1.5.
        QCOMPARE(engine->log, QStringList({QStringLiteral("track.setEnabled a1 1"),
                                           QStringLiteral("track.setVolume a1 1.5")}));
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses %150"));
    }

    void aFailingGainDoesNotStopTheOtherTracks()
    {
        auto tile = makeTile();
        attach(*tile, {QStringLiteral("a1"), QStringLiteral("a2")});
        // Every track.setVolume call now fails. Both tracks are still tried, the operation still
        // completes, and the stored volume still changes to 2.0.
        engine->failing << QStringLiteral("track.setVolume");
        QVERIFY(waitFor(tile->setVolume(2.0), 1s));
        QCOMPARE(engine->log, QStringList({QStringLiteral("track.setVolume a1 2"),
                                           QStringLiteral("track.setVolume a2 2")}));
        QCOMPARE(tile->volume(), 2.0);
    }

    void disposeReleasesConnectionBeforeRenderer()
    {
        auto tile = makeTile();
        auto stream = engine->stream(QStringLiteral("remote"));
        tile->renderer()->setSrcObject(stream);
        // A connection exists once an offer was handled.
        QVERIFY(
            waitFor(tile->manager()->handleOffer(Json{{"sdp", "v=0"}, {"type", "offer"}}, {}, {}),
                    1s, static_cast<rtc::RTCSessionDescription *>(nullptr)));
        // handleOffer has to run first so that a connection exists whose dispose call can appear
        // in the log.
        engine->log.clear();
        QVERIFY(waitFor(tile->dispose(), 1s));
        const int pc = engine->log.indexOf(QStringLiteral("pc.dispose"));
        const int detach = engine->log.indexOf(QStringLiteral("renderer.setSrcObject none"));
        const int release = engine->log.indexOf(QStringLiteral("renderer.dispose"));
        // The required order is: connection disposed, then renderer detached from its stream, then
        // renderer disposed. The full log is printed if this check fails.
        QVERIFY2(pc >= 0 && pc < detach && detach < release, qPrintable(engine->log.join(u'\n')));
        QCOMPARE(tile->audioStateText(), QStringLiteral("Ses Yok"));
        // A second dispose does nothing.
        engine->log.clear();
        QVERIFY(waitFor(tile->dispose(), 1s));
        // A second dispose leaves the log empty.
        QVERIFY(engine->log.isEmpty());
    }

    void volumeSteps()
    {
        // From the start volume: 2.0, 2.5, 0.8, 1.0, 1.5, 2.0, ...
        double v = ActiveStreamTile::startVolume;
        QList<double> steps;
        for (int i = 0; i < 6; ++i)
            steps << (v = StreamGrid::nextVolume(v));
        // nextVolume walks the ring 0.8, 1.0, 1.5, 2.0, 2.5. A value between two steps goes to the
        // next step above, so 1.8 goes to 2.0 and 1.49 goes to 1.5.
        QCOMPARE(steps, QList<double>({2.0, 2.5, 0.8, 1.0, 1.5, 2.0}));
        // Silence steps to 1.0, the first step above it. A value at or beyond 3.0, or NaN, wraps
        // around to 0.8.
        QCOMPARE(StreamGrid::nextVolume(0.0), 1.0);
        QCOMPARE(StreamGrid::nextVolume(1.49), 1.5);
        QCOMPARE(StreamGrid::nextVolume(3.0), 0.8);
        QCOMPARE(StreamGrid::nextVolume(std::nan("")), 0.8);
    }

    // The tile's + and − keys: tens of percent, landing on the tens, between silence and the
    // fullscreen slider's end; the percent shown is the one aimed at.
    void volumeNudges_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("percent");
        // Each step is ten percent. A volume that is not on a multiple of ten snaps to the nearest
        // multiple in the direction of travel, so 0.83 goes up to 90 and down to 80.
        QTest::newRow("up from the start") << 1.8 << 1 << 190;
        QTest::newRow("down from the start") << 1.8 << -1 << 170;
        QTest::newRow("up off the tens") << 0.83 << 1 << 90;
        QTest::newRow("down off the tens") << 0.83 << -1 << 80;
        // 2.2 + 0.1 lands at 230 even though the stored double may be slightly off 2.3. The check
        // at the end of volumeNudges allows that.
        QTest::newRow("to 230, stored a hair under 2.3") << 2.2 << 1 << 230;
        // Nudging stops at 250, although setVolume itself accepts values up to 3.0.
        QTest::newRow("not past the slider's end") << 2.5 << 1 << 250;
        QTest::newRow("not below silence") << 0.05 << -1 << 0;
        QTest::newRow("silence stays") << 0.0 << -1 << 0;
        // Two steps at once move 1.0 to 1.2.
        QTest::newRow("two at once") << 1.0 << 2 << 120;
    }
    void volumeNudges()
    {
        QFETCH(double, from);
        QFETCH(int, steps);
        QFETCH(int, percent);
        auto tile = makeTile();
        attach(*tile, {QStringLiteral("a1")});
        QVERIFY(waitFor(tile->setVolume(from), 1s));
        tile->nudgeVolume(steps);
        // The result of nudgeVolume is not awaited here, so the displayed percent is polled until
        // it arrives.
        QTRY_COMPARE(tile->volumePercent(), percent);
        // The stored volume must equal the percent shown, within 1e-9.
        QVERIFY(std::abs(tile->volume() - percent / 100.0) < 1e-9);
    }

    void steppingKeepsAMutedTileMuted()
    {
        auto tile = makeTile();
        attach(*tile, {QStringLiteral("a1")});
        QVERIFY(waitFor(tile->toggleMute(), 1s));
        // stepVolume follows the nextVolume ring, so 1.8 becomes 2.0. The tile stays muted, while
        // volumePercent still reports the stored 200.
        tile->stepVolume();
        QTRY_COMPARE(tile->volume(), 2.0);
        QVERIFY(tile->muted());
        QCOMPARE(tile->audioStateText(), QStringLiteral("Sessiz"));
        QCOMPARE(tile->volumePercent(), 200);
    }

    void gridCells_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QRectF>>("cells");
        // Cells are fractions of the grid's unit square. One tile fills the square, and two tiles
        // sit side by side as halves.
        QTest::newRow("one") << 1 << QList<QRectF>{{0, 0, 1, 1}};
        QTest::newRow("two") << 2 << QList<QRectF>{{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}};
        // Three or four tiles share a 2 × 2 layout, filled left to right and then top to bottom.
        QTest::newRow("three: lower right empty")
            << 3 << QList<QRectF>{{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}};
        QTest::newRow("four") << 4
                              << QList<QRectF>{{0, 0, 0.5, 0.5},
                                               {0.5, 0, 0.5, 0.5},
                                               {0, 0.5, 0.5, 0.5},
                                               {0.5, 0.5, 0.5, 0.5}};
        // The grid has room for only four cells, so a fifth index gets an empty rectangle.
        QTest::newRow("five: the fifth is not shown") << 5
                                                      << QList<QRectF>{{0, 0, 0.5, 0.5},
                                                                       {0.5, 0, 0.5, 0.5},
                                                                       {0, 0.5, 0.5, 0.5},
                                                                       {0.5, 0.5, 0.5, 0.5},
                                                                       {}};
    }
    void gridCells()
    {
        QFETCH(int, count);
        QFETCH(QList<QRectF>, cells);
        for (int i = 0; i < cells.size(); ++i)
            QCOMPARE(StreamGrid::cell(i, count), cells.at(i));
    }

    void tileModelKeepsPlacesAndReplacesInPlace()
    {
        TileListModel model;
        // The model tester checks the model's signals and indexes for consistency after every
        // change below.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto a = makeTile(QStringLiteral("s1")), b = makeTile(QStringLiteral("s2")),
             c = makeTile(QStringLiteral("s3")), b2 = makeTile(QStringLiteral("s2"));
        // Inserting a new sender id returns nullptr. The tiles keep the order in which they were
        // inserted.
        QCOMPARE(model.insert(QStringLiteral("s1"), a.get()), nullptr);
        QCOMPARE(model.insert(QStringLiteral("s2"), b.get()), nullptr);
        QCOMPARE(model.insert(QStringLiteral("s3"), c.get()), nullptr);
        QSignalSpy rowsRemoved(&model, &QAbstractItemModel::rowsRemoved);
        // A second offer from s2 keeps its place and hands back the tile it replaced.
        QCOMPARE(model.insert(QStringLiteral("s2"), b2.get()), b.get());
        QCOMPARE(model.senderIds(), QStringList({u"s1"_qs, u"s2"_qs, u"s3"_qs}));
        QCOMPARE(model.tileAt(1), b2.get());
        QCOMPARE(rowsRemoved.count(), 0);
        // s2 leaves: the later tiles move up.
        QCOMPARE(model.take(QStringLiteral("s2")), b2.get());
        QCOMPARE(model.senderIds(), QStringList({u"s1"_qs, u"s3"_qs}));
        QCOMPARE(model.take(QStringLiteral("s9")), nullptr);
        QCOMPARE(model.data(model.index(1), TileListModel::SenderIdRole).toString(), u"s3"_qs);
        // takeAll hands back the remaining tiles in row order and leaves the model empty.
        QCOMPARE(model.takeAll(), QList<ActiveStreamTile *>({a.get(), c.get()}));
        QCOMPARE(model.rowCount(), 0);
    }

    void addressOrder()
    {
        using Iface = LocalAddresses::Interface;
        // lo, the interface marked down, link-local addresses in 169.254, and interfaces with no
        // addresses contribute nothing.
        const QList<Iface> interfaces = {
            {u"lo"_qs, true, true, {u"127.0.0.1"_qs}},
            {u"docker0"_qs, true, false, {u"172.17.0.1"_qs}},
            {u"eth1"_qs, false, false, {u"10.9.0.1"_qs}}, // down
            {u"wlan0"_qs, true, false, {u"169.254.3.3"_qs, u"10.0.0.5"_qs, u"192.168.1.20"_qs}},
            {u"veth9"_qs, true, false, {}},
        };
        // The default-route interface's addresses come first in their own order, followed by the
        // rest in list order.
        QCOMPARE(LocalAddresses::order(interfaces, u"wlan0"_qs),
                 QStringList({u"10.0.0.5"_qs, u"192.168.1.20"_qs, u"172.17.0.1"_qs}));
        // Without a default route, the platform's order.
        QCOMPARE(LocalAddresses::order(interfaces, QString()),
                 QStringList({u"172.17.0.1"_qs, u"10.0.0.5"_qs, u"192.168.1.20"_qs}));

        // A route table in the Linux /proc/net/route layout. Rows with destination and mask
        // 00000000 are default routes.
        const QByteArray routes =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
            "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";
        // Two interfaces have a default route. eth0 wins with metric 100 over wlan0's 600, and the
        // non-default rows for docker0 and wlan0 do not count.
        QCOMPARE(LocalAddresses::defaultRouteInterface(routes), u"eth0"_qs);
        // A table with only a header gives an empty name.
        QCOMPARE(LocalAddresses::defaultRouteInterface(QByteArray("Iface\tDestination\n")),
                 QString());
    }
};

QTEST_GUILESS_MAIN(StreamTileTest)
#include "tst_stream_tile.moc"
