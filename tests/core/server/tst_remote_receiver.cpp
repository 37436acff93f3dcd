// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Who may take the receiver role: the server and the headless glimmora-server program, spoken to
// from loopback and from another address of this machine (a veth address in a network namespace
// of the test's own, where a connection is not a loopback one), with real sockets.
#include "core/server/signaling_server.h"
#include "core/webrtc/test_netns.h"
#include "support/signal_peer.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An upgrade request as a browser sends it, and everything the server answers until it closes.
QByteArray upgrade(const QHostAddress &address, quint16 port, const QString &role)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(
        "GET /ws?role=" + role.toUtf8() +
        " HTTP/1.1\r\nHost: glimmora\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray response;
    (void)QTest::qWaitFor(
        [&] {
            response += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState ||
                   response.startsWith("HTTP/1.1 101");
        },
        5000);
    return response + socket.readAll();
}

QUrl wsUrl(const QHostAddress &address, quint16 port, const QString &role)
{
    return QUrl(
        QStringLiteral("ws://%1:%2/ws?role=%3").arg(address.toString()).arg(port).arg(role));
}

// What a peer that opens the role's socket hears first: "pin", "challenge", or "<refused>" when
// the socket never opened.
QString firstHeard(const QUrl &url)
{
    SignalPeer peer(url);
    if (!peer.waitOpen())
        return QStringLiteral("<refused>");
    return peer.nextType();
}

} // namespace

class TestRemoteReceiver : public QObject
{
    Q_OBJECT

    QHostAddress other; // an address of this machine that is not loopback

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        for (const QHostAddress &address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                other = address;
        QVERIFY(!other.isNull());
    }

    void receiverRoleOnlyFromThisMachine_data()
    {
        QTest::addColumn<bool>("allowRemote");
        QTest::addColumn<bool>("fromLoopback");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("heard");
        QTest::newRow("receiver from loopback") << false << true << u"receiver"_s << u"pin"_s;
        QTest::newRow("receiver from elsewhere") << false << false << u"receiver"_s << QString();
        QTest::newRow("sender from elsewhere") << false << false << u"sender"_s << u"challenge"_s;
        QTest::newRow("receiver from elsewhere, allowed")
            << true << false << u"receiver"_s << u"pin"_s;
    }
    void receiverRoleOnlyFromThisMachine()
    {
        QFETCH(bool, allowRemote);
        QFETCH(bool, fromLoopback);
        QFETCH(QString, role);
        QFETCH(QString, heard);

        SignalingServer::Settings settings;
        settings.port = 0;
        settings.tls = false;
        settings.allowRemoteReceivers = allowRemote;
        SignalingServer server(settings);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QHostAddress to = fromLoopback ? QHostAddress(QHostAddress::LocalHost) : other;

        if (heard.isEmpty()) {
            // Refused before the upgrade, in the very words of a role the server does not know.
            const QByteArray refused = upgrade(to, server.port(), role);
            QVERIFY2(refused.startsWith("HTTP/1.1 400 "), refused.constData());
            QVERIFY(refused.endsWith("\r\n\r\nrole must be receiver or sender"));
            QCOMPARE(refused, upgrade(to, server.port(), u"viewer"_s));
            QCOMPARE(firstHeard(wsUrl(to, server.port(), role)), u"<refused>"_s);
            QCOMPARE(server.roomCount(), 0);
        } else {
            QCOMPARE(firstHeard(wsUrl(to, server.port(), role)), heard);
        }
    }

    void toolAllowsRemoteReceiversOnlyWhenTold_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("heard");
        QTest::newRow("default") << QStringList() << u"<refused>"_s;
        QTest::newRow("allowed") << QStringList{u"--allow-remote-receivers"_s} << u"pin"_s;
    }
    void toolAllowsRemoteReceiversOnlyWhenTold()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, heard);

        QProcess tool;
        tool.start(QStringLiteral(GLIMMORA_SERVER_PROGRAM),
                   QStringList{u"--port"_s, u"0"_s, u"--address"_s, other.toString(), u"--no-tls"_s,
                               u"--stun"_s, QString()} +
                       options);
        QVERIFY(tool.waitForStarted(5000));
        QByteArray out;
        const QRegularExpression listening(u"listening on port (\\d+)"_s);
        QRegularExpressionMatch match;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += tool.readAllStandardOutput();
                match = listening.match(QString::fromUtf8(out));
                return match.hasMatch();
            },
            10000));
        const auto port = quint16(match.captured(1).toUInt());
        QCOMPARE(firstHeard(wsUrl(other, port, u"receiver"_s)), heard);
        QCOMPARE(firstHeard(wsUrl(other, port, u"sender"_s)), u"challenge"_s);
        tool.terminate();
        QVERIFY(tool.waitForFinished(5000));
    }
};

int main(int argc, char **argv)
{
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    QCoreApplication app(argc, argv);
    TestRemoteReceiver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remote_receiver.moc"
