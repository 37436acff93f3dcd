// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Beacons really crossing a network: two network namespaces made by the test, joined by a veth
// pair. The receiver's half broadcasts from one with the product's address, port and interval;
// the sender's half listens in the other. Needs root (CAP_SYS_ADMIN) for the namespaces.

#include "core/discovery/discovery_service.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 15000;

} // namespace

class TestDiscoveryNetns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void receiverAppearsStaysAndLeaves()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to create network namespaces");
        testns::Pair net(u"10.213.7"_s, 24);
        if (!net.created)
            QSKIP(qPrintable(u"Cannot create a network namespace: "_s + net.error));
        QVERIFY2(net.ok, qPrintable(net.error));

        // The listeners' clock stands still unless the test moves it, so that the age of a
        // receiver depends only on what the test does, not on how busy the machine is.
        QDateTime now = QDateTime::currentDateTime();
        DiscoveryService::Settings settings;
        settings.cleanupInterval = 200ms;
        settings.clock = [&now] { return now; };
        DiscoveryService listener(settings), second(settings);
        {
            testns::Enter inB(net.b);
            QVERIFY(inB.ok);
            listener.startListening();
            second.startListening(); // the same port, shared
        }
        QCOMPARE(listener.listeningPort(), DiscoveryService::beaconPort);
        QCOMPARE(second.listeningPort(), DiscoveryService::beaconPort);
        QSignalSpy lists(&listener, &DiscoveryService::devicesChanged);
        QSignalSpy secondLists(&second, &DiscoveryService::devicesChanged);

        DiscoveryService receiver; // the product's settings: 255.255.255.255:41337 every 2 s
        {
            testns::Enter inA(net.a);
            QVERIFY(inA.ok);
            receiver.startBroadcasting(u"10.213.7.1:8788"_s);
        }
        QVERIFY(receiver.isBroadcasting());

        // Appears, with the address the datagram came from.
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kWait);
        const auto heard = lists.at(0).at(0).value<QList<DiscoveredDevice>>();
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].id(), u"10.213.7.1:8788"_s);
        QCOMPARE(heard[0].name(), u"Glimmora-TV"_s);
        QCOMPARE(heard[0].address(), u"10.213.7.1"_s);
        QCOMPARE(heard[0].endpoint(), u"10.213.7.1:8788"_s);
        QCOMPARE(heard[0].role(), u"receiver"_s);
        QTRY_COMPARE_WITH_TIMEOUT(secondLists.size(), 1, kWait);

        // Stays while it beacons: every time 7 s pass, the next real beacon makes it fresh again.
        for (int i = 0; i < 2; ++i) {
            now = now.addSecs(7);
            QTRY_COMPARE_WITH_TIMEOUT(listener.devices().value(0).lastSeen(), now, kWait);
        }
        QCOMPARE(lists.size(), 1);

        // Leaves once more than 8 s have passed since the last beacon.
        receiver.stopBroadcasting();
        const QDateTime last = listener.devices().value(0).lastSeen();
        now = last.addSecs(8);
        QTest::qWait(600); // a few cleanup ticks
        QCOMPARE(lists.size(), 1);
        now = last.addMSecs(8001);
        QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 2, kWait);
        QVERIFY(lists.at(1).at(0).value<QList<DiscoveredDevice>>().isEmpty());

        listener.dispose();
        second.dispose();
        receiver.dispose();
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryNetns)
#include "tst_discovery_netns.moc"
