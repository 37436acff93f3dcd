// Beacons really crossing a network: two network namespaces made by the test, joined by a veth
// pair. The receiver's half broadcasts from one with the product's address, port and interval;
// the sender's half listens in the other. Needs root (CAP_SYS_ADMIN) for the namespaces.

#include "core/discovery/discovery_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int kWait = 15000;

bool run(const QStringList &args, QString *error = nullptr)
{
    QProcess ip;
    ip.start(u"ip"_s, args);
    if (!ip.waitForFinished(10000) || ip.exitStatus() != QProcess::NormalExit ||
        ip.exitCode() != 0) {
        if (error)
            *error = u"ip "_s + args.join(u' ') + u": "_s +
                     QString::fromLocal8Bit(ip.readAllStandardError()).trimmed() + ip.errorString();
        return false;
    }
    return true;
}

// Two namespaces "a" (10.213.7.1) and "b" (10.213.7.2) on one link, named after the test's pid
// so that parallel runs never meet; deleted (with the link) when the object goes.
struct NamespacePair
{
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString a = u"glmA"_s + tag;
    const QString b = u"glmB"_s + tag;
    QString error;
    bool created = false;

    NamespacePair()
    {
        if (!run({u"netns"_s, u"add"_s, a}, &error))
            return;
        created = true;
        const QString linkA = u"glmx"_s + tag, linkB = u"glmy"_s + tag;
        const QList<QStringList> steps = {
            {u"netns"_s, u"add"_s, b},
            {u"link"_s, u"add"_s, linkA, u"netns"_s, a, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s,
             linkB, u"netns"_s, b},
            {u"-n"_s, a, u"addr"_s, u"add"_s, u"10.213.7.1/24"_s, u"dev"_s, linkA},
            {u"-n"_s, b, u"addr"_s, u"add"_s, u"10.213.7.2/24"_s, u"dev"_s, linkB},
            {u"-n"_s, a, u"link"_s, u"set"_s, linkA, u"up"_s},
            {u"-n"_s, b, u"link"_s, u"set"_s, linkB, u"up"_s},
            // The limited broadcast address needs a route out of the namespace.
            {u"-n"_s, a, u"route"_s, u"add"_s, u"default"_s, u"dev"_s, linkA},
            {u"-n"_s, b, u"route"_s, u"add"_s, u"default"_s, u"dev"_s, linkB},
        };
        for (const QStringList &step : steps)
            if (!run(step, &error))
                return;
        ok = true;
    }
    ~NamespacePair()
    {
        if (created) {
            run({u"netns"_s, u"del"_s, a});
            run({u"netns"_s, u"del"_s, b});
        }
    }
    bool ok = false;
};

// Sockets created on this thread while the object lives belong to the named namespace; they
// stay there afterwards, which is all the service needs.
class InNamespace
{
public:
    explicit InNamespace(const QString &name)
    {
        _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd =
            ::open(QFile::encodeName(u"/run/netns/"_s + name).constData(), O_RDONLY | O_CLOEXEC);
        ok = _home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~InNamespace()
    {
        if (_home >= 0) {
            if (::setns(_home, CLONE_NEWNET) != 0)
                qFatal("Cannot return to the test's own network namespace");
            ::close(_home);
        }
    }
    bool ok = false;

private:
    int _home = -1;
};

} // namespace

class TestDiscoveryNetns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void receiverAppearsStaysAndLeaves()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to create network namespaces");
        NamespacePair net;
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
            InNamespace inB(net.b);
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
            InNamespace inA(net.a);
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
