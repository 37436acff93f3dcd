// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The discovery service's two halves on loopback: beacons sent to a test socket, datagrams sent
// from 127.0.0.x to the listener, time moved by hand.

#include "core/discovery/discovery_service.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <sys/socket.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 10000;

// What a list looked like: "id@address" joined by ", ".
QString describe(const QList<DiscoveredDevice> &devices)
{
    QStringList out;
    for (const auto &d : devices)
        out << d.id() + u'@' + d.address();
    return out.join(u", "_s);
}

// A sender of datagrams from one loopback address.
class Beaconer
{
public:
    explicit Beaconer(const char *address)
    {
        socket.bind(QHostAddress(QString::fromLatin1(address)), 0);
    }
    void send(const QByteArray &bytes, quint16 port)
    {
        socket.writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), port);
    }
    QUdpSocket socket;
};

// Takes the next datagram off a socket behind Qt's back just as Qt is told that the socket is
// readable, so that Qt's read notification finds nothing to read: what a host sees when the
// kernel wakes a reader for a datagram that it then drops (a bad checksum, for one).
class EmptyWakeUp : public QObject
{
public:
    explicit EmptyWakeUp(qintptr fd) : _fd(int(fd)) {}
    int taken = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct && taken == 0) {
            char byte;
            if (::recv(_fd, &byte, 1, MSG_DONTWAIT) >= 0)
                ++taken;
        }
        return false; // Qt handles the notification as usual, and finds the socket empty
    }

private:
    int _fd;
};

} // namespace

class TestDiscoveryService : public QObject
{
    Q_OBJECT

private:
    QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));

    // A listener on a free loopback port, cleaning often, on the test's clock.
    std::unique_ptr<DiscoveryService> makeListener()
    {
        DiscoveryService::Settings settings;
        settings.port = 0;
        settings.cleanupInterval = 20ms;
        settings.clock = [this] { return now; };
        auto service = std::make_unique<DiscoveryService>(settings);
        service->startListening();
        return service;
    }

    // Sends a beacon that no test row rejects and waits until the listener has it: everything
    // sent before it on the same socket has then been handled too.
    static bool flush(DiscoveryService &service, Beaconer &from, const QString &marker)
    {
        from.send(DiscoveryService::beacon(marker), service.listeningPort());
        return QTest::qWaitFor(
            [&] {
                const auto devices = service.devices();
                return std::any_of(devices.begin(), devices.end(),
                                   [&](const auto &d) { return d.id() == marker; });
            },
            kWait);
    }

private Q_SLOTS:
    void beaconsLeaveAtOnceAndOnTheTick()
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        DiscoveryService::Settings settings;
        settings.target = QHostAddress(QHostAddress::LocalHost);
        settings.port = probe.localPort();
        settings.beaconInterval = 50ms;
        DiscoveryService service(settings);

        service.startBroadcasting(u"10.0.0.7:8788"_s);
        QVERIFY(service.isBroadcasting());
        QTRY_VERIFY_WITH_TIMEOUT(probe.hasPendingDatagrams(), kWait);
        QCOMPARE(probe.receiveDatagram().data(),
                 "{\"id\":\"10.0.0.7:8788\",\"name\":\"Glimmora-TV\",\"port\":8788,"
                 "\"role\":\"receiver\"}"_ba);
        QTRY_VERIFY_WITH_TIMEOUT(probe.hasPendingDatagrams(), kWait); // the timer's

        // A second start replaces the first: one socket, one timer, the new id only.
        service.startBroadcasting(u"second"_s);
        QCOMPARE(service.findChildren<QUdpSocket *>().size(), 2); // the old one awaits deletion
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(service.findChildren<QUdpSocket *>().size(), 1);
        QCOMPARE(service.findChildren<QTimer *>().size(), 1);
        while (probe.hasPendingDatagrams()) // drains what the first broadcast left
            if (probe.receiveDatagram().data().contains("second"))
                break;
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(probe.hasPendingDatagrams(), kWait);
            QVERIFY(probe.receiveDatagram().data().contains("\"id\":\"second\""));
        }

        service.stopBroadcasting();
        QVERIFY(!service.isBroadcasting());
        while (probe.hasPendingDatagrams())
            probe.receiveDatagram();
        QTest::qWait(200);
        QVERIFY(!probe.hasPendingDatagrams());
    }

    void receiversListedInOrderFirstHeard()
    {
        auto service = makeListener();
        QVERIFY(service->isListening());
        QSignalSpy lists(service.get(), &DiscoveryService::devicesChanged);
        Beaconer one("127.0.0.1"), two("127.0.0.2");

        one.send(DiscoveryService::beacon(u"a"_s), service->listeningPort());
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kWait);
        two.send(DiscoveryService::beacon(u"b"_s), service->listeningPort());
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, kWait);
        // The same id from elsewhere, and a repeat: one entry with the first address, no list.
        two.send(DiscoveryService::beacon(u"a"_s), service->listeningPort());
        one.send(DiscoveryService::beacon(u"b"_s), service->listeningPort());
        QVERIFY(flush(*service, one, u"c"_s));
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 3, kWait);

        QStringList seen;
        for (const auto &args : lists)
            seen << describe(args.at(0).value<QList<DiscoveredDevice>>());
        QCOMPARE(seen, (QStringList{u"a@127.0.0.1"_s, u"a@127.0.0.1, b@127.0.0.2"_s,
                                    u"a@127.0.0.1, b@127.0.0.2, c@127.0.0.1"_s}));
    }

    void staleReceiversLeaveAfterEightSeconds()
    {
        auto service = makeListener();
        QSignalSpy lists(service.get(), &DiscoveryService::devicesChanged);
        Beaconer one("127.0.0.1");
        const quint16 port = service->listeningPort();

        one.send(DiscoveryService::beacon(u"a"_s), port);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kWait);
        // Beacons keep it: refreshed at +6 s, it is only 6 s old at +12 s.
        now = now.addSecs(6);
        one.send(DiscoveryService::beacon(u"a"_s), port);
        QTRY_COMPARE_WITH_TIMEOUT(service->devices().value(0).lastSeen(), now, kWait);
        const QDateTime lastHeard = now;
        now = now.addSecs(1);
        one.send(DiscoveryService::beacon(u"b"_s), port);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, kWait);

        // Exactly 8 s old: stays, and the ticks that remove nothing emit nothing.
        now = lastHeard.addMSecs(8000);
        QTest::qWait(100); // several cleanup ticks
        QCOMPARE(describe(service->devices()), u"a@127.0.0.1, b@127.0.0.1"_s);
        QCOMPARE(lists.size(), 2);

        // One millisecond more: "a" leaves at the next tick, with one list; "b" stays.
        now = lastHeard.addMSecs(8001);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 3, kWait);
        QCOMPARE(describe(lists.at(2).at(0).value<QList<DiscoveredDevice>>()), u"b@127.0.0.1"_s);
        QTest::qWait(100);
        QCOMPARE(lists.size(), 3);

        // Heard again, it comes back at the end.
        one.send(DiscoveryService::beacon(u"a"_s), port);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 4, kWait);
        QCOMPARE(describe(service->devices()), u"b@127.0.0.1, a@127.0.0.1"_s);
    }

    void datagramsThatAreDropped_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("listed");
        const auto padded = [](qsizetype size) {
            QByteArray b = "{\"id\":\"pad\"}";
            b.insert(1, QByteArray(size - b.size(), ' '));
            return b;
        };
        QTest::newRow("UTF-8 name") << "{\"id\":\"pad\",\"name\":\"\xc3\x87\"}"_ba << true;
        QTest::newRow("Latin-1 byte") << "{\"id\":\"pad\",\"name\":\"\xc7\"}"_ba << false;
        QTest::newRow("truncated sequence") << "{\"id\":\"pad\",\"name\":\"\xc3\"}"_ba << false;
        QTest::newRow("encoded surrogate")
            << "{\"id\":\"pad\",\"name\":\"\xed\xa0\x80\"}"_ba << false;
        QTest::newRow("overlong slash") << "{\"id\":\"pad\",\"name\":\"\xc0\xaf\"}"_ba << false;
        QTest::newRow("port as text") << "{\"id\":\"pad\",\"port\":\"1\"}"_ba << false;
        QTest::newRow("largest accepted") << padded(DiscoveryService::maxDatagramSize) << true;
        QTest::newRow("one byte too large")
            << padded(DiscoveryService::maxDatagramSize + 1) << false;
        QTest::newRow("far too large") << padded(60000) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void datagramsThatAreDropped()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, listed);
        auto service = makeListener();
        Beaconer one("127.0.0.1");
        one.send(datagram, service->listeningPort());
        QVERIFY(flush(*service, one, u"marker"_s));
        QCOMPARE(describe(service->devices()).contains(u"pad@"_s), listed);
    }

    // Several datagrams that are dropped, queued at once, and then a valid beacon: the listener
    // takes them all, and hears the beacon after them.
    void burstOfDroppedDatagramsThenABeacon()
    {
        auto service = makeListener();
        QSignalSpy lists(service.get(), &DiscoveryService::devicesChanged);
        Beaconer one("127.0.0.1");
        const quint16 port = service->listeningPort();
        for (int i = 0; i < 3; ++i) {
            one.send(QByteArray(), port);
            one.send(QByteArray(60000, '{'), port);
            one.send(QByteArray(DiscoveryService::maxDatagramSize + 1, ' '), port);
        }
        one.send(DiscoveryService::beacon(u"after"_s), port);
        QTRY_COMPARE_WITH_TIMEOUT(describe(service->devices()), u"after@127.0.0.1"_s, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kWait);
    }

    // A read notification that finds no datagram must not leave the listener deaf.
    void wakeUpWithNothingToReadKeepsListening()
    {
        auto service = makeListener();
        auto *socket = service->findChild<QUdpSocket *>();
        QVERIFY(socket);
        QSocketNotifier *readNotifier = nullptr;
        for (auto *notifier : socket->findChildren<QSocketNotifier *>())
            if (notifier->type() == QSocketNotifier::Read)
                readNotifier = notifier;
        if (!readNotifier)
            QSKIP("This Qt keeps no read notifier under the socket; the wake-up cannot be staged");
        EmptyWakeUp emptyWakeUp(socket->socketDescriptor());
        readNotifier->installEventFilter(&emptyWakeUp);

        Beaconer one("127.0.0.1");
        one.send(DiscoveryService::beacon(u"taken"_s), service->listeningPort());
        QTRY_COMPARE_WITH_TIMEOUT(emptyWakeUp.taken, 1, kWait);
        // Zero-length and oversized datagrams, then beacons: all heard.
        one.send(QByteArray(), service->listeningPort());
        one.send(QByteArray(60000, '{'), service->listeningPort());
        QVERIFY(flush(*service, one, u"after"_s));
        QVERIFY(flush(*service, one, u"later"_s));
        QCOMPARE(describe(service->devices()), u"after@127.0.0.1, later@127.0.0.1"_s);
    }

    void floodOfMadeUpBeaconsIsBounded()
    {
        auto service = makeListener();
        Beaconer liar("127.0.0.3"), receiver("127.0.0.1");
        for (int i = 0; i < 40; ++i)
            liar.send(DiscoveryService::beacon(u"fake-%1"_s.arg(i)), service->listeningPort());
        // The real receiver, heard after the flood, is still listed.
        QVERIFY(flush(*service, receiver, u"127.0.0.1:8788"_s));
        const auto devices = service->devices();
        QCOMPARE(devices.size(), DiscoveryService::maxPeersPerAddress + 1);
        QCOMPARE(devices.first().id(), u"fake-0"_s);
        QCOMPARE(devices.last().id(), u"127.0.0.1:8788"_s);
    }

    void fullTableStillTakesARealReceiver()
    {
        auto service = makeListener();
        // 40 addresses making up 8 ids each: more than the table holds.
        std::vector<std::unique_ptr<Beaconer>> liars;
        for (int a = 0; a < 40; ++a) {
            liars.push_back(std::make_unique<Beaconer>(qPrintable(u"127.0.1.%1"_s.arg(a + 1))));
            for (int i = 0; i < 8; ++i)
                liars.back()->send(DiscoveryService::beacon(u"fake-%1-%2"_s.arg(a).arg(i)),
                                   service->listeningPort());
            QTest::qWait(2); // lets the listener keep up, so the kernel drops nothing
        }
        QTRY_COMPARE_WITH_TIMEOUT(service->devices().size(), DiscoveryService::maxPeers, kWait);
        Beaconer receiver("127.0.0.1");
        QVERIFY(flush(*service, receiver, u"127.0.0.1:8788"_s));
        QCOMPARE(service->devices().size(), DiscoveryService::maxPeers);
        QCOMPARE(service->devices().last().id(), u"127.0.0.1:8788"_s);
        // The first heard are kept; the room was taken from the latest of a crowded address.
        QCOMPARE(service->devices().first().id(), u"fake-0-0"_s);
    }

    void stopListeningAndDispose()
    {
        auto service = makeListener();
        const quint16 port = service->listeningPort();
        QVERIFY(port != 0);
        // A second start binds nothing new.
        service->startListening();
        QCOMPARE(service->listeningPort(), port);
        QCOMPARE(service->findChildren<QUdpSocket *>().size(), 1);

        QSignalSpy lists(service.get(), &DiscoveryService::devicesChanged);
        Beaconer one("127.0.0.1");
        QVERIFY(flush(*service, one, u"a"_s));
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kWait);

        service->stopListening();
        QVERIFY(!service->isListening());
        QVERIFY(service->devices().isEmpty());
        QCOMPARE(lists.size(), 1);                         // not inside the call ...
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, kWait); // ... but from the loop
        QVERIFY(lists.at(1).at(0).value<QList<DiscoveredDevice>>().isEmpty());

        // dispose() stops both halves; its own empty list is the last one ever.
        service->startListening();
        service->dispose();
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 3, kWait);
        service->stopListening();
        service->startListening(); // a disposed service is not used again, but stays quiet
        one.send(DiscoveryService::beacon(u"b"_s), service->listeningPort());
        QTest::qWait(100);
        QCOMPARE(lists.size(), 3);
    }

    void portInUseLeavesServiceSilent()
    {
        // Without address reuse on the other side, the port cannot be shared.
        QUdpSocket holder;
        QVERIFY(
            holder.bind(QHostAddress(QHostAddress::AnyIPv4), 0, QAbstractSocket::DontShareAddress));
        DiscoveryService::Settings settings;
        settings.port = holder.localPort();
        DiscoveryService service(settings);
        service.startListening();
        QVERIFY(!service.isListening());
        QCOMPARE(service.listeningPort(), quint16(0));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryService)
#include "tst_discovery_service.moc"
