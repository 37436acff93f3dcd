// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The rewrite that lets webrtcbin take an offer whose bundled media lines carry ICE credentials of
// their own: what it changes, and what it must leave alone.
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/sdp/bundle_credentials.h"
#include "independent_stack_offer.h"

#include <QTest>

namespace {

// Returns null when the text does not parse; otherwise the smart pointer takes ownership of the
// message.
gstx::SdpMessagePtr parse(const QString &text)
{
    GstSDPMessage *raw = nullptr;
    if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &raw) != GST_SDP_OK)
        return nullptr;
    return gstx::SdpMessagePtr(raw);
}

// "<ufrag>/<pwd>" of each media line, in order ("-" for an absent value).
QStringList credentials(const GstSDPMessage *sdp)
{
    QStringList out;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(sdp, i);
        const gchar *ufrag = gst_sdp_media_get_attribute_val(media, "ice-ufrag");
        const gchar *pwd = gst_sdp_media_get_attribute_val(media, "ice-pwd");
        // A missing ufrag or pwd is written as "-", so a line without credentials reads "-/-".
        out << QString::fromUtf8(ufrag ? ufrag : "-") + QLatin1Char('/') +
                   QString::fromUtf8(pwd ? pwd : "-");
    }
    return out;
}

QString text(const GstSDPMessage *sdp)
{
    // gst_sdp_message_as_text returns a newly allocated string, which StringPtr frees after it is
    // copied.
    gstx::StringPtr s(gst_sdp_message_as_text(sdp));
    return QString::fromUtf8(s.get());
}

// A session with the given group line (none if empty) and one media line per "mid:ufrag" entry.
QString session(const QString &group, const QStringList &medias)
{
    // For example, ("BUNDLE 0 1", {"0:a", "1:b"}) yields a group line and two audio lines, the
    // first with ufrag a and pwd a-password-0123456789, the second with b.
    QString sdp = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    if (!group.isEmpty())
        sdp += QStringLiteral("a=group:") + group + QStringLiteral("\r\n");
    for (const QString &m : medias) {
        const QStringList parts = m.split(QLatin1Char(':'));
        sdp += QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:") +
               parts[0] + QStringLiteral("\r\n");
        // An entry with no ":ufrag" part gives a media line with no ICE credentials of its own.
        if (parts.size() > 1) {
            sdp += QStringLiteral("a=ice-ufrag:%1\r\na=ice-pwd:%1-password-0123456789\r\n")
                       .arg(parts[1]);
        }
        sdp += QStringLiteral("a=rtpmap:96 opus/48000/2\r\n");
    }
    return sdp;
}

} // namespace

class BundleCredentialsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordedOfferTakesTheFirstLinesCredentials()
    {
        auto sdp = parse(independentStackOffer());
        QVERIFY(sdp);
        const QString before = text(sdp.get());
        QCOMPARE(credentials(sdp.get()),
                 QStringList({QStringLiteral("gLKO/mxgJTeKdNnFRIBXuDL7Dxt"),
                              QStringLiteral("pYlS/XpfKtHF4vUCsMehGAkWvj7")}));
        // The first call reports a change, and the second line then carries the first line's ufrag
        // and pwd.
        QVERIFY(gstx::unifyBundleCredentials(sdp.get()));
        QCOMPARE(credentials(sdp.get()),
                 QStringList({QStringLiteral("gLKO/mxgJTeKdNnFRIBXuDL7Dxt"),
                              QStringLiteral("gLKO/mxgJTeKdNnFRIBXuDL7Dxt")}));

        // Nothing but the two credentials of the second line changed, in place.
        QStringList expected = before.split(QStringLiteral("\r\n"));
        // The expected text is the original with exactly those two attribute lines replaced at the
        // same position, so any reordering or other edit fails the comparison.
        expected.replace(expected.indexOf(QStringLiteral("a=ice-ufrag:pYlS")),
                         QStringLiteral("a=ice-ufrag:gLKO"));
        expected.replace(expected.indexOf(QStringLiteral("a=ice-pwd:XpfKtHF4vUCsMehGAkWvj7")),
                         QStringLiteral("a=ice-pwd:mxgJTeKdNnFRIBXuDL7Dxt"));
        QCOMPARE(text(sdp.get()).split(QStringLiteral("\r\n")), expected);

        // Once the credentials agree, the rewrite reports that it changed nothing.
        QVERIFY(!gstx::unifyBundleCredentials(sdp.get())); // a second pass has nothing to do
    }

    void shapes_data()
    {
        QTest::addColumn<QString>("sdp");
        // changed is the expected return value of unifyBundleCredentials and after the credentials
        // of each media line once it has run.
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QStringList>("after");
        const QString a = QStringLiteral("a/a-password-0123456789");
        const QString b = QStringLiteral("b/b-password-0123456789");
        const QString c = QStringLiteral("c/c-password-0123456789");
        QTest::newRow("already one set")
            << session(QStringLiteral("BUNDLE 0 1"), {QStringLiteral("0:a"), QStringLiteral("1:a")})
            << false << QStringList{a, a};
        QTest::newRow("no bundle: each line keeps its own")
            << session(QString(), {QStringLiteral("0:a"), QStringLiteral("1:b")}) << false
            << QStringList{a, b};
        // The group lists mid 1 first, so its b credentials are copied onto the line with mid 0,
        // even though that line comes first.
        QTest::newRow("tagged line is the group's first mid, not the first line")
            << session(QStringLiteral("BUNDLE 1 0"), {QStringLiteral("0:a"), QStringLiteral("1:b")})
            << true << QStringList{b, b};
        QTest::newRow("a line outside the bundle keeps its own")
            << session(QStringLiteral("BUNDLE 0 1"),
                       {QStringLiteral("0:a"), QStringLiteral("1:b"), QStringLiteral("2:c")})
            << true << QStringList{a, a, c};
        // Each group is rewritten from its own first mid: mids 0 and 1 take a, while mids 2 and 3
        // take c.
        QTest::newRow("two groups, each its own tag")
            << session(QStringLiteral("BUNDLE 0 1\r\na=group:BUNDLE 2 3"),
                       {QStringLiteral("0:a"), QStringLiteral("1:b"), QStringLiteral("2:c"),
                        QStringLiteral("3:a")})
            << true << QStringList{a, a, c, c};
        // When the group's first mid names no media line, nothing is rewritten and false is
        // returned.
        QTest::newRow("group names a missing mid first")
            << session(QStringLiteral("BUNDLE 9 0 1"),
                       {QStringLiteral("0:a"), QStringLiteral("1:b")})
            << false << QStringList{a, b};
        // A missing mid later in the group is passed over; mid 1 still takes mid 0's credentials.
        QTest::newRow("group names a missing mid later")
            << session(QStringLiteral("BUNDLE 0 9 1"),
                       {QStringLiteral("0:a"), QStringLiteral("1:b")})
            << true << QStringList{a, a};
        QTest::newRow("credentials at session level only")
            << session(QStringLiteral("BUNDLE 0 1"), {QStringLiteral("0"), QStringLiteral("1")})
            << false << QStringList{QStringLiteral("-/-"), QStringLiteral("-/-")};
        QTest::newRow("tagged line without credentials")
            << session(QStringLiteral("BUNDLE 0 1"), {QStringLiteral("0"), QStringLiteral("1:b")})
            << false << QStringList{QStringLiteral("-/-"), b};
        QTest::newRow("empty group")
            << session(QStringLiteral("BUNDLE"), {QStringLiteral("0:a"), QStringLiteral("1:b")})
            << false << QStringList{a, b};
        // Only BUNDLE groups are rewritten; an LS group leaves every line as it was.
        QTest::newRow("another kind of group")
            << session(QStringLiteral("LS 0 1"), {QStringLiteral("0:a"), QStringLiteral("1:b")})
            << false << QStringList{a, b};
    }

    void shapes()
    {
        QFETCH(QString, sdp);
        QFETCH(bool, changed);
        QFETCH(QStringList, after);
        auto message = parse(sdp);
        QVERIFY(message);
        // The return value and the resulting credentials are checked separately, so a rewrite that
        // reports wrongly fails even when the lines come out right.
        QCOMPARE(gstx::unifyBundleCredentials(message.get()), changed);
        QCOMPARE(credentials(message.get()), after);
    }
};

QTEST_GUILESS_MAIN(BundleCredentialsTest)
#include "tst_bundle_credentials.moc"
