// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The statistics overlay's numbers from two reports a second apart: rates over the interval, loss
// measured here or reported by the receiver, what the engine adds (decoder, encoder, jitter
// buffer, resolution step), and the Turkish texts the overlay draws.
#include "core/webrtc/stream_stats.h"
#include "ui/stream_stats_model.h"

#include <QTest>

using Json = nlohmann::ordered_json;

namespace {

// Fills one stats entry. Because the tests set timestamps a second apart as 1000 and 2000, and
// 500000 bytes come out as 4 Mbit/s, the tracker reads the timestamp in milliseconds.
rtc::RTCStats entry(const char *id, const char *type, double timestamp, Json members)
{
    rtc::RTCStats s;
    s.id = QString::fromLatin1(id);
    s.type = QString::fromLatin1(type);
    s.timestamp = timestamp;
    s.members = std::move(members);
    return s;
}

// A receiver's report holds a codec entry, an audio inbound entry and a video inbound entry that
// points at the codec through codecId. The audio entry's 1e9 bytes must not count: the expected
// bitrate comes only from the video entry.
rtc::RTCStatsReport receiverReport(double t, double bytes, double frames, double received,
                                   double lost, double decodeSeconds)
{
    return {
        entry("codec-96", "codec", t, {{"payloadType", 96}, {"mimeType", "video/H264"}}),
        entry("in-audio", "inbound-rtp", t, {{"kind", "audio"}, {"bytesReceived", 1e9}}),
        entry("in-video", "inbound-rtp", t,
              {{"kind", "video"},
               {"codecId", "codec-96"},
               {"bytesReceived", bytes},
               {"packetsReceived", received},
               {"packetsLost", lost},
               {"framesDecoded", frames},
               {"totalDecodeTime", decodeSeconds},
               {"frameWidth", 1280},
               {"frameHeight", 720},
               {"decoderImplementation", "avdec_h264"},
               {"jitterBufferLatency", 0.04},
               {"retransmittedPacketsReceived", 17},
               {"nackCount", 9},
               {"gstRtpjitterbufferStats", {{"rtxRtt", 2500000}}}}),
    };
}

// A sender's report holds the outbound video entry and a remote-inbound entry that it names
// through remoteId. The caller supplies the remote entry's members, so a test can choose whether
// receiver feedback such as fractionLost and roundTripTime is present.
rtc::RTCStatsReport senderReport(double t, double bytes, double frames, Json remote)
{
    return {
        entry("codec-96", "codec", t, {{"payloadType", 96}, {"mimeType", "video/H264"}}),
        entry("out-video", "outbound-rtp", t,
              {{"kind", "video"},
               {"codecId", "codec-96"},
               {"bytesSent", bytes},
               {"framesEncoded", frames},
               {"targetBitrate", 4200000},
               {"encoderImplementation", "x264enc"},
               {"frameWidth", 853},
               {"frameHeight", 480},
               {"scaleStep", 1},
               {"scaleResolutionDownBy", 1.5},
               {"retransmittedPacketsSent", 40},
               {"pliCount", 2},
               {"remoteId", "remote-in"}}),
        entry("remote-in", "remote-inbound-rtp", t, std::move(remote)),
    };
}

// Returns the value of the first row whose label matches. A missing label gives a marker text
// naming that label, so a failed QCOMPARE shows which row was absent instead of comparing against
// an empty value.
QString valueOf(const QVariantList &rows, const QString &label)
{
    for (const QVariant &row : rows) {
        const auto map = row.toMap();
        if (map.value(QStringLiteral("label")).toString() == label)
            return map.value(QStringLiteral("value")).toString();
    }
    return QStringLiteral("<no row %1>").arg(label);
}

} // namespace

class StreamStatsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inbound()
    {
        VideoStreamStatsTracker tracker(VideoStreamStats::Direction::Inbound);
        // The first report has no earlier report to measure against, so it is valid but has no
        // loss percentage.
        const auto first = tracker.update(receiverReport(1000, 0, 0, 0, 0, 0));
        QVERIFY(first.valid);
        QVERIFY(!first.packetsLostPercent); // no interval yet
        // One second later: 500 kB, 30 frames decoded in 0.09 s, 3 of 100 packets lost.
        const auto s = tracker.update(receiverReport(2000, 500000, 30, 97, 3, 0.09));
        // Worked numbers: (500000 − 0) bytes × 8 over (2000 − 1000) ms = 1 s gives 4000000 bit/s,
        // and 30 frames in that second give 30 fps.
        QCOMPARE(s.bitrate, 4000000.0);
        QCOMPARE(s.framesPerSecond, 30.0);
        // 0.09 s of decoding spread over 30 frames is 3 ms per frame.
        QCOMPARE(*s.decodeMs, 3.0);
        // Loss is measured against everything sent: 3 lost out of 97 received + 3 lost = 100,
        // which is 3%.
        QCOMPARE(*s.packetsLostPercent, 3.0);
        QCOMPARE(s.packetsLost, 3ull);
        QCOMPARE(s.retransmissions, 17ull);
        // jitterBufferLatency of 0.04 s is shown as 40 ms.
        QCOMPARE(*s.jitterBufferMs, 40.0);
        // The nested rtxRtt of 2500000 becomes 2.5 ms.
        QCOMPARE(*s.roundTripMs, 2.5); // timed by the jitter buffer's retransmission requests
        // The "video/" prefix of the codec's mimeType is dropped.
        QCOMPARE(s.codec, QStringLiteral("H264"));

        // Row texts use a comma as the decimal separator and put the percent sign in front of the
        // number.
        const auto rows = StreamStatsModel::inboundRows(s);
        QCOMPARE(valueOf(rows, QStringLiteral("Çözünürlük")),
                 QStringLiteral("1280×720 · 30,0 fps"));
        QCOMPARE(valueOf(rows, QStringLiteral("Alınan bit hızı")), QStringLiteral("4,00 Mbit/s"));
        QCOMPARE(valueOf(rows, QStringLiteral("Kayıp paket")), QStringLiteral("%3,0 (toplam 3)"));
        QCOMPARE(valueOf(rows, QStringLiteral("Yeniden gönderim")),
                 QStringLiteral("17 paket · 9 NACK"));
        QCOMPARE(valueOf(rows, QStringLiteral("Gidiş-dönüş (RTT)")), QStringLiteral("2,5 ms"));
        QCOMPARE(valueOf(rows, QStringLiteral("Titreşim tamponu")), QStringLiteral("40 ms"));
        QCOMPARE(valueOf(rows, QStringLiteral("Çözme süresi")), QStringLiteral("3,0 ms"));
        QCOMPARE(valueOf(rows, QStringLiteral("Kodek · çözücü")),
                 QStringLiteral("H264 · avdec_h264"));
    }

    void outbound()
    {
        VideoStreamStatsTracker tracker(VideoStreamStats::Direction::Outbound);
        // Before any receiver report: no loss, no round trip, shown as a dash.
        tracker.update(senderReport(1000, 0, 0, {{"ssrc", 1}}));
        // The interval here is only 500 ms: 250000 × 8 / 0.5 s is again 4 Mbit/s, and 15 frames /
        // 0.5 s is 30 fps.
        auto s = tracker.update(senderReport(1500, 250000, 15, {{"ssrc", 1}}));
        QCOMPARE(s.bitrate, 4000000.0);
        QCOMPARE(s.framesPerSecond, 30.0);
        // A remote entry carrying only an ssrc gives no loss value, and the row shows a dash.
        QVERIFY(!s.packetsLostPercent);
        QCOMPARE(valueOf(StreamStatsModel::outboundRows(s), QStringLiteral("Alıcıdaki kayıp")),
                 QStringLiteral("—"));

        // From 1500 to 2500 is one second: 500000 more bytes, 30 more frames. The receiver's
        // fractionLost of 0.0234375 becomes 2.34375% and roundTripTime of 0.0042 s becomes 4.2 ms.
        s = tracker.update(senderReport(2500, 750000, 45,
                                        {{"fractionLost", 0.0234375}, {"roundTripTime", 0.0042}}));
        QCOMPARE(*s.packetsLostPercent, 2.34375);
        const auto rows = StreamStatsModel::outboundRows(s);
        // The targetBitrate of 4200000 is shown with two decimals next to the measured 4,00.
        QCOMPARE(valueOf(rows, QStringLiteral("Hedef / gönderilen")),
                 QStringLiteral("4,20 / 4,00 Mbit/s"));
        QCOMPARE(valueOf(rows, QStringLiteral("Gönderilen")), QStringLiteral("853×480 · 30,0 fps"));
        QCOMPARE(valueOf(rows, QStringLiteral("Kodlayıcı")), QStringLiteral("H264 · x264enc"));
        // The same 2.34375% is rounded to one decimal for display.
        QCOMPARE(valueOf(rows, QStringLiteral("Alıcıdaki kayıp")), QStringLiteral("%2,3"));
        QCOMPARE(valueOf(rows, QStringLiteral("Gidiş-dönüş (RTT)")), QStringLiteral("4,2 ms"));
        QCOMPARE(valueOf(rows, QStringLiteral("Yeniden gönderilen")),
                 QStringLiteral("40 paket · 2 anahtar kare isteği"));
        // The scaleStep of 1 is shown together with its scaleResolutionDownBy factor of 1.5.
        QCOMPARE(valueOf(rows, QStringLiteral("Çözünürlük adımı")), QStringLiteral("1 (÷1,5)"));
    }

    // Counters that go backwards (a new connection's) or a report without video give no
    // nonsense: no negative rates, nothing valid.
    void oddReports()
    {
        VideoStreamStatsTracker tracker(VideoStreamStats::Direction::Inbound);
        // The second report's counters are all lower than the first's, so the differences are
        // negative. The rates must come out as 0 rather than below zero.
        tracker.update(receiverReport(1000, 900000, 90, 900, 10, 1));
        const auto s = tracker.update(receiverReport(2000, 1000, 1, 10, 0, 0));
        QCOMPARE(s.bitrate, 0.0);
        QCOMPARE(s.framesPerSecond, 0.0);
        // An empty report has no video entry, so the result is not valid.
        QVERIFY(!tracker.update({}).valid);
        VideoStreamStatsTracker outbound(VideoStreamStats::Direction::Outbound);
        // An outbound tracker ignores inbound-rtp entries, so a receiver's report gives it nothing
        // valid.
        QVERIFY(!outbound.update(receiverReport(1000, 0, 0, 0, 0, 0)).valid);
    }
};

QTEST_GUILESS_MAIN(StreamStatsTest)
#include "tst_stream_stats.moc"
