// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sender's bit rate under the loss its receiver reports: heavy loss cuts it from what was
// really sent, a clean link lets it grow by about 8 % a second up to the ceiling, random loss that
// a retransmission repairs holds it, a policed link makes it settle under the policer's rate, and
// it never leaves the 1 to 6 Mbit/s window. Each case is a sequence of reports with the target
// expected after each one.
#include "core/webrtc/gst/encode/rate_controller.h"
#include "core/webrtc/gst/stats/receiver_reports.h"

#include <QRandomGenerator>
#include <QTest>
#include <gst/rtp/gstrtcpbuffer.h>
#include <vector>

using gstx::RateController;

namespace {

struct Step
{
    double seconds;
    double loss; // < 0: no new receiver report
    double sent; // bit/s; 0: unknown
    double rtt;  // seconds; 0: unknown
    int expected;
};

struct Case
{
    const char *name;
    int start;
    std::vector<Step> steps;
};

RateController::Report report(const Step &s)
{
    RateController::Report r;
    r.seconds = s.seconds;
    if (s.loss >= 0)
        r.fractionLost = s.loss;
    if (s.sent > 0)
        r.sentBitrate = s.sent;
    if (s.rtt > 0)
        r.roundTripSeconds = s.rtt;
    return r;
}

} // namespace

class RateControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequences()
    {
        const std::vector<Case> cases = {
            {"clean link grows 8 %/s",
             3000000,
             {{0.5, 0, 0, 0, 3120000}, {0.5, 0, 0, 0, 3244800}, {1.0, 0, 0, 0, 3504384}}},
            {"growth stops at maxBitrate",
             5900000,
             {{1.0, 0, 0, 0, 6000000}, {1.0, 0, 0, 0, 6000000}}},
            {"no receiver report: no change, and no jump when one comes",
             3000000,
             {{0.5, -1, 0, 0, 3000000},
              {0.5, -1, 0, 0, 3000000},
              {5.0, -1, 0, 0, 3000000},
              // The silence counts as at most two seconds of growth.
              {0.5, 0, 0, 0, 3480000}}},
            {"heavy loss cuts by half the loss", 6000000, {{0.5, 0.2, 6000000, 0, 5400000}}},
            {"a cut starts from what was really sent", 6000000, {{0.5, 0.3, 2000000, 0, 1700000}}},
            {"never below minBitrate", 1200000, {{0.5, 0.5, 1200000, 0, 1000000}}},
            {"one cut per second: a stale report does not cut twice",
             6000000,
             {{0.5, 0.2, 6000000, 0, 5400000},
              {0.5, 0.2, 5400000, 0, 5400000},
              {0.5, 0.2, 5400000, 0, 4860000}}},
            {"random loss that retransmission repairs holds the target",
             6000000,
             {{0.5, 0.03, 6000000, 0, 6000000},
              {0.5, 0.05, 6000000, 0, 6000000},
              {0.5, 0.08, 6000000, 0, 6000000}}},
            {"moderate loss does not grow either", 4000000, {{1.0, 0.03, 4000000, 0, 4000000}}},
            {"loss just under 2 % still grows", 4000000, {{1.0, 0.019, 4000000, 0, 4320000}}},
            {"a policed link: settles under its rate and stays",
             6000000,
             {{1.0, 0.33, 6000000, 0, 5010000},
              {1.0, 0.20, 5010000, 0, 4509000},
              {1.0, 0.11, 4509000, 0, 4261005},
              // Moderate loss above the ceiling learned from the heavy loss: under it.
              {1.0, 0.06, 4261005, 0, 3604810},
              {1.0, 0.00, 3604810, 0, 3604810},
              {1.0, 0.00, 3604810, 0, 3604810}}},
            // A link that was down for a moment carried nothing: that says nothing of what it
            // carries, and must not hold the target at the bottom once it is back.
            {"an outage teaches no ceiling",
             6000000,
             {{0.5, 1.0, 6000000, 0, 3000000},
              {1.0, 0.0, 0, 0, 3240000},
              {1.0, 0.0, 0, 0, 3499200}}},
            {"a growing round trip (a queue) holds growth",
             3000000,
             {{0.5, 0, 0, 0.010, 3120000},
              {0.5, 0, 0, 0.200, 3120000},
              {0.5, 0, 0, 0.012, 3244800}}},
        };
        for (const Case &c : cases) {
            RateController controller(RateController::Limits{}, c.start);
            QCOMPARE(controller.target(), c.start);
            int previous = c.start;
            for (size_t i = 0; i < c.steps.size(); ++i) {
                const auto decision = controller.update(report(c.steps[i]));
                const QString where = QStringLiteral("%1, report %2: target %3, expected %4")
                                          .arg(QString::fromUtf8(c.name))
                                          .arg(i + 1)
                                          .arg(decision.target)
                                          .arg(c.steps[i].expected);
                QVERIFY2(decision.target == c.steps[i].expected, qPrintable(where));
                QCOMPARE(controller.target(), decision.target);
                // Every change says why, for the log; no change says nothing.
                QCOMPARE(decision.changed, decision.target != previous);
                QCOMPARE(decision.reason.isEmpty(), !decision.changed);
                previous = decision.target;
            }
        }
    }

    // Once the ceiling is old, the target probes above it again; loss above it brings it back.
    void ceilingExpires()
    {
        RateController controller(RateController::Limits{}, 6000000);
        controller.update(report({1.0, 0.5, 6000000, 0, 0})); // ceiling 3 Mbit/s
        QCOMPARE(controller.target(), 4500000);
        controller.update(report({1.0, 0.03, 4500000, 0, 0})); // above the ceiling: under it
        QCOMPARE(controller.target(), int(std::lround(0.9 * 4500000 * 0.97)));
        const int settled = controller.target();
        for (int i = 0; i < 18; ++i)
            controller.update(report({1.0, 0, double(settled), 0, 0}));
        QCOMPARE(controller.target(), settled); // held under the ceiling
        for (int i = 0; i < 5; ++i)
            controller.update(report({1.0, 0, double(controller.target()), 0, 0}));
        QVERIFY2(controller.target() > settled, "probes again once the ceiling is old");
    }

    void limits()
    {
        RateController high({1000000, 6000000}, 9000000);
        QCOMPARE(high.target(), 6000000);
        RateController low({1000000, 6000000}, 10);
        QCOMPARE(low.target(), 1000000);
        RateController fresh;
        QCOMPARE(fresh.target(), 6000000); // starts at the ceiling the sender was given
        // Nonsense from the wire is clamped, never a crash or a negative rate.
        fresh.update(report({-3, 7.0, -5, -1, 0}));
        QCOMPARE(fresh.target(), 3000000);
    }

    // The loss fed to the controller is the receiver's word on the picture's own stream. A
    // receiver report carries a block per stream it receives; the retransmission stream's block
    // (its own sequence numbers, its own "loss") must not stand in for the picture's.
    void receiverReportsAreKeptPerStream()
    {
        gst_init(nullptr, nullptr);
        GstBuffer *buffer = rtcpBuffer({{GST_RTCP_TYPE_RR,
                                         {{1111, 13, 40, 5000, 90},      // picture
                                          {2222, 210, 900, 1200, 0}}}}); // its RTX
        gstx::ReceiverReports reports;
        reports.setOwnStreams({1111, 2222});
        QVERIFY(reports.read(buffer));
        gst_buffer_unref(buffer);

        const auto picture = reports.latest(1111);
        QVERIFY(picture);
        QCOMPARE(picture->fractionLost, 13 / 256.0);
        QCOMPARE(picture->cumulativeLost, 40);
        QCOMPARE(picture->extendedHighestSeq, 5000u);
        QCOMPARE(picture->jitter, 90u);
        QCOMPARE(reports.latest(2222)->fractionLost, 210 / 256.0);
        QVERIFY(!reports.latest(3333));

        // A branch rebuilt sends under a new SSRC: the old stream's block goes.
        reports.setOwnStreams({4444});
        QVERIFY(!reports.latest(1111));
        QCOMPARE(reports.streamCount(), 0);

        // Not RTCP at all: ignored.
        GstBuffer *junk = gst_buffer_new_wrapped(g_strdup("not rtcp"), 8);
        QVERIFY(!reports.read(junk));
        gst_buffer_unref(junk);
    }

    // What a report names is the far end's choice. Blocks about thousands of sources that are
    // not ours must not each become an entry that lives as long as the connection.
    void reportsAboutOtherSourcesAreNotKept()
    {
        gst_init(nullptr, nullptr);
        gstx::ReceiverReports reports;
        reports.setOwnStreams({1111, 2222});
        QRandomGenerator random(7);
        for (int packet = 0; packet < 200; ++packet) {
            std::vector<RB> blocks;
            for (int i = 0; i < 31; ++i) // the most a packet's count can say
                blocks.push_back({random.bounded(3000u, 0xffffffffu), 20, 1, 1, 1});
            if (packet == 100)
                blocks[5] = {1111, 13, 40, 5000, 90};
            GstBuffer *buffer =
                rtcpBuffer({{packet % 2 ? GST_RTCP_TYPE_SR : GST_RTCP_TYPE_RR, blocks}});
            QVERIFY(reports.read(buffer));
            gst_buffer_unref(buffer);
        }
        QCOMPARE(reports.streamCount(), 1);
        QVERIFY(reports.latest(1111));
        QCOMPARE(reports.latest(1111)->extendedHighestSeq, 5000u);
    }

    // A packet whose count claims more blocks than its length holds. GStreamer reads no block
    // past the packet's end and leaves what it was to fill as it was: a zeroed block about SSRC
    // 0. A sending stream's SSRC is random and may be 0, and a block read off the next packet
    // would name its header as the SSRC; both are made "ours" here, so that only the check of
    // the length keeps the phantoms out.
    void blocksBeyondThePacketAreIgnored_data()
    {
        QTest::addColumn<bool>("followed");
        QTest::newRow("last packet of the compound") << false;
        QTest::newRow("another packet follows") << true;
    }

    void blocksBeyondThePacketAreIgnored()
    {
        QFETCH(bool, followed);
        gst_init(nullptr, nullptr);
        std::vector<Packet> packets = {{GST_RTCP_TYPE_RR, {{1111, 13, 40, 5000, 90}}}};
        if (followed)
            packets.push_back({GST_RTCP_TYPE_RR, {{3333, 255, 7, 7, 7}, {4444, 255, 7, 7, 7}}});
        GstBuffer *buffer = rtcpBuffer(packets);
        {
            // The first packet's count (the header's low five bits) says 3 instead of 1.
            GstMapInfo map;
            QVERIFY(gst_buffer_map(buffer, &map, GST_MAP_READWRITE));
            map.data[0] = guint8((map.data[0] & 0xe0) | 3);
            gst_buffer_unmap(buffer, &map);
        }
        // The next packet's header, where a second block would start.
        quint32 nextHeader = 0;
        if (followed) {
            guint8 word[4];
            gst_buffer_extract(buffer, 32, word, 4);
            nextHeader = GST_READ_UINT32_BE(word);
        }
        gstx::ReceiverReports reports;
        reports.setOwnStreams({1111, 0, nextHeader});
        QVERIFY(reports.read(buffer));
        gst_buffer_unref(buffer);

        QVERIFY(!reports.latest(0));
        QVERIFY(!reports.latest(nextHeader));
        QCOMPARE(reports.streamCount(), 1);
        QCOMPARE(reports.latest(1111)->fractionLost, 13 / 256.0);
    }

private:
    struct RB
    {
        quint32 ssrc;
        guint8 fraction;
        gint32 lost;
        guint32 highest;
        guint32 jitter;
    };
    struct Packet
    {
        GstRTCPType type;
        std::vector<RB> blocks;
    };

    static GstBuffer *rtcpBuffer(const std::vector<Packet> &packets)
    {
        GstBuffer *buffer = gst_rtcp_buffer_new(1400);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
        for (const Packet &p : packets) {
            GstRTCPPacket packet;
            if (!gst_rtcp_buffer_add_packet(&rtcp, p.type, &packet))
                qFatal("no room for an RTCP packet");
            if (p.type == GST_RTCP_TYPE_SR)
                gst_rtcp_packet_sr_set_sender_info(&packet, 7, 0, 0, 0, 0);
            else
                gst_rtcp_packet_rr_set_ssrc(&packet, 7);
            for (const RB &b : p.blocks) {
                if (!gst_rtcp_packet_add_rb(&packet, b.ssrc, b.fraction, b.lost, b.highest,
                                            b.jitter, 0, 0))
                    qFatal("no room for a report block");
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        return buffer;
    }
};

QTEST_GUILESS_MAIN(RateControllerTest)
#include "tst_rate_controller.moc"
