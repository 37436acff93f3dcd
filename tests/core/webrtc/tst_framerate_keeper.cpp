// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The "maintain-framerate" stepping, fed with measured encoder loads: it must give up resolution
// when frames are lost or the encoder is saturated, come back one step at a time only when the
// larger picture would fit, and never flap between two steps on a steady load.
#include "core/webrtc/gst/encode/framerate_keeper.h"

#include <QTest>

using gstx::FramerateKeeper;

class FramerateKeeperTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("offered");
        QTest::addColumn<double>("encoded");
        QTest::addColumn<double>("busy");
        QTest::addColumn<int>("expected");

        QTest::newRow("keeps up, light, full size") << 0 << 30.0 << 30.0 << 0.2 << 0;
        QTest::newRow("keeps up, busy, full size") << 0 << 30.0 << 30.0 << 0.8 << 0;
        QTest::newRow("frames lost -> 1.5") << 0 << 30.0 << 22.0 << 0.6 << 1;
        QTest::newRow("saturated -> 1.5") << 0 << 60.0 << 59.0 << 0.95 << 1;
        QTest::newRow("still losing at 1.5 -> 2") << 1 << 60.0 << 40.0 << 0.99 << 2;
        QTest::newRow("losing at 2 stays at 2") << 2 << 60.0 << 30.0 << 1.0 << 2;
        // Back up: 2 -> 1.5 costs (2/1.5)^2 = 1.78 times the work, 1.5 -> 1 costs 2.25 times.
        QTest::newRow("room at 2 -> 1.5") << 2 << 60.0 << 60.0 << 0.3 << 1;
        QTest::newRow("no room at 2 stays") << 2 << 60.0 << 60.0 << 0.5 << 2;
        QTest::newRow("room at 1.5 -> 1") << 1 << 30.0 << 30.0 << 0.25 << 0;
        QTest::newRow("no room at 1.5 stays") << 1 << 30.0 << 30.0 << 0.4 << 1;
        QTest::newRow("room but losing frames steps down") << 1 << 30.0 << 20.0 << 0.1 << 2;
        QTest::newRow("almost no frames holds") << 1 << 1.0 << 0.0 << 0.0 << 1;
        QTest::newRow("step out of range is clamped") << 7 << 30.0 << 30.0 << 0.5 << 2;
    }

    void steps()
    {
        QFETCH(int, step);
        QFETCH(double, offered);
        QFETCH(double, encoded);
        QFETCH(double, busy);
        QFETCH(int, expected);
        QCOMPARE(FramerateKeeper::nextStep(step, {offered, encoded, busy}), expected);
    }

    // An encoder that swallows frames and gives none back has stopped; a slow one, or a capture
    // that offers (almost) nothing, has not.
    void stoppedEncoder()
    {
        QVERIFY(FramerateKeeper::stopped({30.0, 0.0, 0.0}));
        QVERIFY(FramerateKeeper::stopped({30.0, 0.0, 1.0}));  // stuck inside one frame
        QVERIFY(!FramerateKeeper::stopped({30.0, 0.5, 1.0})); // one frame in two seconds
        QVERIFY(!FramerateKeeper::stopped({1.0, 0.0, 0.0}));  // a still picture, a paused track
        QVERIFY(!FramerateKeeper::stopped({0.0, 0.0, 0.0}));
    }

    void scales()
    {
        QCOMPARE(FramerateKeeper::scaleOf(0), 1.0);
        QCOMPARE(FramerateKeeper::scaleOf(1), 1.5);
        QCOMPARE(FramerateKeeper::scaleOf(2), 2.0);
    }

    // An encoder whose work follows the pixel count: whatever the load, the steps settle and do
    // not go back and forth, and the settled step keeps the encoder out of saturation.
    void settlesOnASteadyLoad()
    {
        for (double fullSizeBusy : {0.3, 0.6, 0.95, 1.4, 2.0, 3.5}) {
            int step = 0;
            QList<int> visited;
            for (int window = 0; window < 12; ++window) {
                const double scale = FramerateKeeper::scaleOf(step);
                const double busy = fullSizeBusy / (scale * scale);
                // Beyond a busy share of 1 the frames that do not fit are lost.
                const double encoded = 60.0 * std::min(1.0, 1.0 / busy);
                step = FramerateKeeper::nextStep(step, {60.0, encoded, std::min(busy, 1.0)});
                visited << step;
            }
            const QList<int> tail = visited.mid(6);
            QVERIFY2(std::all_of(tail.begin(), tail.end(), [&](int s) { return s == tail[0]; }),
                     qPrintable(QStringLiteral("load %1 flaps: ").arg(fullSizeBusy) + [&] {
                         QStringList s;
                         for (int v : visited)
                             s << QString::number(v);
                         return s.join(QLatin1Char(' '));
                     }()));
            const double settled = FramerateKeeper::scaleOf(tail[0]);
            if (fullSizeBusy / 4 <= 0.9) // the smallest step can cope
                QVERIFY2(fullSizeBusy / (settled * settled) <= 0.9,
                         qPrintable(QStringLiteral("load %1 settles saturated").arg(fullSizeBusy)));
        }
    }
};

QTEST_GUILESS_MAIN(FramerateKeeperTest)
#include "tst_framerate_keeper.moc"
