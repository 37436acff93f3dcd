// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/http_request_head.h"

#include <QTest>

using Status = HttpRequestHead::Status;

class TestHttpRequestHead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void readsPathQueryAndHeaders();
};

// Each row pairs raw bytes with the status that parse must return for them, whether or not the
// blank line ending the head has arrived yet.
void TestHttpRequestHead::parses_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Status>("status");

    QTest::newRow("minimal") << QByteArray("GET / HTTP/1.1\r\n\r\n") << Status::Complete;
    QTest::newRow("with body bytes after")
        << QByteArray("POST /x HTTP/1.0\r\nA: b\r\n\r\nbody") << Status::Complete;
    QTest::newRow("half sent") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << Status::Incomplete;
    QTest::newRow("nothing yet") << QByteArray() << Status::Incomplete;
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x01\r\n\r\n") << Status::Malformed;
    // Bytes that cannot begin a request line are Malformed even before any terminator arrives, so
    // the parser does not wait on them.
    QTest::newRow("tls hello, unfinished")
        << QByteArray::fromHex("160301020001fc0303") << Status::Malformed;
    // A valid prefix of a method is still Incomplete, since more bytes may finish it.
    QTest::newRow("method so far") << QByteArray("GE") << Status::Incomplete;
    QTest::newRow("no target") << QByteArray("GET HTTP/1.1\r\n\r\n") << Status::Malformed;
    QTest::newRow("two spaces") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << Status::Malformed;
    QTest::newRow("http/2 preface")
        << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << Status::Malformed;
    QTest::newRow("absolute-form target")
        << QByteArray("GET http://a/ HTTP/1.1\r\n\r\n") << Status::Malformed;
    QTest::newRow("header without colon")
        << QByteArray("GET / HTTP/1.1\r\nHost\r\n\r\n") << Status::Malformed;
    QTest::newRow("space before colon")
        << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << Status::Malformed;
    QTest::newRow("control char in target")
        << QByteArray("GET /\x01 HTTP/1.1\r\n\r\n") << Status::Malformed;
    // Only CRLF CRLF ends the head, so bare LF line ends leave it Incomplete instead of Malformed.
    QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.1\n\n") << Status::Incomplete;
    // The size limit is checked before the terminator: a 100 kB header that never ends is
    // TooLarge, not Incomplete.
    QTest::newRow("100 kB header line")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(100 * 1024, 'a')) << Status::TooLarge;
    // A head that does end is still TooLarge when it is longer than maxSize. The 19-byte prefix
    // plus maxSize 'a' bytes always goes over the limit.
    QTest::newRow("complete but too large")
        << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(HttpRequestHead::maxSize, 'a') +
                      "\r\n\r\n")
        << Status::TooLarge;
}

void TestHttpRequestHead::parses()
{
    QFETCH(QByteArray, data);
    QFETCH(Status, status);
    const auto result = HttpRequestHead::parse(data);
    QCOMPARE(result.status, status);
    // A head is returned exactly when the status is Complete, and never for Incomplete, Malformed
    // or TooLarge.
    QCOMPARE(result.head.has_value(), status == Status::Complete);
}

void TestHttpRequestHead::readsPathQueryAndHeaders()
{
    const QByteArray data = "GET /ws?role=sender&name=Ofis+PC%2B%C3%87&empty= HTTP/1.1\r\n"
                            "Host: 127.0.0.1:8788\r\nupgrade:  websocket \r\nConnection: "
                            "keep-alive, Upgrade\r\n\r\nrest";
    const auto result = HttpRequestHead::parse(data);
    QCOMPARE(result.status, Status::Complete);
    // length covers the head through its blank line, so it equals the offset of the body bytes
    // "rest".
    QCOMPARE(result.length, data.indexOf("rest"));
    const HttpRequestHead &head = *result.head;
    QCOMPARE(head.method, QByteArray("GET"));
    QCOMPARE(head.path, QStringLiteral("/ws"));
    QCOMPARE(head.query.queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded),
             QStringLiteral("sender"));
    QCOMPARE(head.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
             QString::fromUtf8("Ofis PC+Ç"));
    // A key with an empty value still counts as a query item.
    QVERIFY(head.query.hasQueryItem(QStringLiteral("empty")));
    // Header lookup ignores case, and the value comes back without its surrounding spaces ("
    // websocket " gives "websocket").
    QCOMPARE(head.header("UPGRADE"), QByteArray("websocket"));
    // An absent header gives an empty array, not an error.
    QCOMPARE(head.header("missing"), QByteArray());
}

QTEST_GUILESS_MAIN(TestHttpRequestHead)
#include "tst_http_request_head.moc"
