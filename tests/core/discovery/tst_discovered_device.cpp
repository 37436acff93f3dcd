// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading beacons into devices.

#include "core/discovery/discovered_device.h"
#include "core/discovery/discovery_service.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDiscoveredDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tryParse_data()
    {
        QTest::addColumn<QString>("text");
        // "id|name|address|port|role|endpoint", or empty when the beacon is rejected.
        QTest::addColumn<QString>("expected");
        QTest::newRow("a receiver's beacon")
            << QString::fromUtf8(DiscoveryService::beacon(u"192.168.1.20:8788"_s))
            << u"192.168.1.20:8788|Glimmora-TV|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        QTest::newRow("no id, port 9000")
            << u"{\"port\":9000}"_s
            << u"10.0.0.7:9000|Bilinmeyen Cihaz|10.0.0.7|9000|receiver|10.0.0.7:9000"_s;
        QTest::newRow("empty object")
            << u"{}"_s << u"10.0.0.7:8788|Bilinmeyen Cihaz|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        QTest::newRow("all null")
            << u"{\"id\":null,\"name\":null,\"port\":null,\"role\":null}"_s
            << u"10.0.0.7:8788|Bilinmeyen Cihaz|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        QTest::newRow("any role, unknown members ignored")
            << u"{\"role\":\"sender\",\"id\":\"x\",\"extra\":[1,{}]}"_s
            << u"x|Bilinmeyen Cihaz|10.0.0.7|8788|sender|10.0.0.7:8788"_s;
        // An empty string is a present id, so it is not replaced by address:port and the joined
        // result starts with '|'.
        QTest::newRow("empty id kept")
            << u"{\"id\":\"\"}"_s << u"|Bilinmeyen Cihaz|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        QTest::newRow("non-ASCII name") << u"{\"name\":\"Salon TV’si\",\"id\":\"a\"}"_s
                                        << u"a|Salon TV’si|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        // An address member in the beacon is ignored; the address is always the one passed in.
        QTest::newRow("address never from the beacon")
            << u"{\"id\":\"a\",\"address\":\"1.2.3.4\"}"_s
            << u"a|Bilinmeyen Cihaz|10.0.0.7|8788|receiver|10.0.0.7:8788"_s;
        QTest::newRow("negative port is still an integer")
            << u"{\"port\":-1}"_s
            << u"10.0.0.7:-1|Bilinmeyen Cihaz|10.0.0.7|-1|receiver|10.0.0.7:-1"_s;

        // Rows from here on are rejected: members of the wrong JSON type, a top level that is not
        // an object, and malformed text. 8788.0 is rejected even though its value is whole.
        QTest::newRow("port as text") << u"{\"id\":\"a\",\"port\":\"8788\"}"_s << QString();
        QTest::newRow("port with a fraction") << u"{\"port\":8788.5}"_s << QString();
        QTest::newRow("port written as a float") << u"{\"port\":8788.0}"_s << QString();
        QTest::newRow("port beyond 64 bits") << u"{\"port\":18446744073709551615}"_s << QString();
        QTest::newRow("port true") << u"{\"port\":true}"_s << QString();
        QTest::newRow("id a number") << u"{\"id\":5}"_s << QString();
        QTest::newRow("name an object") << u"{\"name\":{}}"_s << QString();
        QTest::newRow("role an array") << u"{\"role\":[\"receiver\"]}"_s << QString();
        QTest::newRow("array") << u"[{\"id\":\"a\"}]"_s << QString();
        QTest::newRow("text") << u"\"receiver\""_s << QString();
        QTest::newRow("number") << u"41337"_s << QString();
        QTest::newRow("null") << u"null"_s << QString();
        QTest::newRow("not JSON") << u"GLIMMORA 10.0.0.7"_s << QString();
        QTest::newRow("truncated") << u"{\"id\":\"a\""_s << QString();
        QTest::newRow("two objects") << u"{}{}"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void tryParse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto device = DiscoveredDevice::tryParse(text, u"10.0.0.7"_s);
        if (expected.isEmpty()) {
            QVERIFY(!device);
            return;
        }
        QVERIFY(device);
        // Field order matches the expected strings: id, name, address, port, role, endpoint.
        const QString got = QStringList{device->id(),      device->name(),
                                        device->address(), QString::number(device->port()),
                                        device->role(),    device->endpoint()}
                                .join(u'|');
        QCOMPARE(got, expected);
    }

    void beaconAndJsonShape()
    {
        QCOMPARE(DiscoveryService::beacon(u"192.168.1.20:8788"_s),
                 "{\"id\":\"192.168.1.20:8788\",\"name\":\"Glimmora-TV\",\"port\":8788,"
                 "\"role\":\"receiver\"}"_ba);
        // Non-ASCII text is written as raw UTF-8 bytes, while the quote and the newline are
        // escaped.
        QCOMPARE(DiscoveryService::beacon(u"ş\"\n"_s),
                 "{\"id\":\"\xc5\x9f\\\"\\n\",\"name\":\"Glimmora-TV\",\"port\":8788,"
                 "\"role\":\"receiver\"}"_ba);
        // toJson has the beacon's shape, so a device read from a beacon writes it back unchanged.
        const QByteArray beacon = DiscoveryService::beacon(u"localhost:8788"_s);
        const auto device = DiscoveredDevice::tryParse(QString::fromUtf8(beacon), u"10.0.0.9"_s);
        QVERIFY(device);
        QCOMPARE(QByteArray::fromStdString(device->toJson().dump()), beacon);
    }

    void identityIsTheId()
    {
        const DiscoveredDevice a(u"x"_s, u"A"_s, u"10.0.0.1"_s, 8788, u"receiver"_s);
        const DiscoveredDevice b(u"x"_s, u"B"_s, u"10.0.0.2"_s, 9000, u"sender"_s);
        const DiscoveredDevice c(u"y"_s, u"A"_s, u"10.0.0.1"_s, 8788, u"receiver"_s);
        // a and b share only the id, yet compare equal.
        QVERIFY(a == b);
        QVERIFY(!(a == c));
        QCOMPARE(qHash(a), qHash(b));
        // b collapses into a because they are equal with the same hash, leaving a and c.
        QCOMPARE((QSet<DiscoveredDevice>{a, b, c}).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveredDevice)
#include "tst_discovered_device.moc"
