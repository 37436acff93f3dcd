// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver's certificate, TLS and plain HTTP on one port, and the page's filled-in settings.

#include "core/server/browser_page.h"
#include "core/server/signaling_server.h"
#include "core/server/tls_identity.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

namespace {

// Tests three pieces: TlsIdentity, which creates or reloads a self-signed certificate and key in a
// directory; SignalingServer, which answers TLS and plain HTTP and WebSocket on one port; and
// BrowserPage::render, which writes settings into an HTML page. The two helpers send a raw
// HTTP/1.1 GET over QSslSocket and cut the body out of the reply. Server and client run in one
// thread, so every wait goes through QTest::qWaitFor to keep the event loop serving. Each test
// works in its own QTemporaryDir, and the server tests pass port 0 and then read the chosen port
// back with port().
constexpr QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner |
                                                    QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser;

// Reads until the peer closes. Server and client share this thread: every wait runs the event
// loop. Over TLS, `presented` gets the certificate that the server showed.
QByteArray httpGet(quint16 port, const QByteArray &path, bool tls,
                   QSslCertificate *presented = nullptr)
{
    QSslSocket socket;
    if (tls) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyNone); // self-signed, accepted by the user
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // The second isEncrypted check tells a finished handshake apart from a dropped connection,
        // so a refused handshake returns an empty array; withoutCertificateThePlainServerStillRuns
        // relies on that.
        if (!QTest::qWaitFor(
                [&] {
                    return socket.isEncrypted() ||
                           socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000) ||
            !socket.isEncrypted())
            return {};
        // The certificate is read only once the socket is encrypted, so it is the one the server
        // actually presented.
        if (presented)
            *presented = socket.peerCertificate();
    } else {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                             5000))
            return {};
    }
    // The request does not ask for the connection to close, so the wait below succeeds only if the
    // server closes it after its reply.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray response;
    const bool closed = QTest::qWaitFor(
        [&] {
            // Data is drained on every poll, and the final readAll picks up bytes that arrived
            // between the last poll and the close.
            response += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // The marker makes a failed comparison show that the server kept the connection open, instead
    // of showing an empty reply.
    return closed ? response + socket.readAll() : QByteArray("<still open>");
}

QByteArray bodyOf(const QByteArray &response)
{
    // For "HTTP/1.1 200 OK\r\nX: y\r\n\r\nok" the blank line ends at index end + 4, giving "ok". A
    // reply with no blank line gives an empty body.
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

} // namespace

// Each private slot is one test. A slot ending in _data adds rows, and the slot of the same name
// without the suffix runs once per row, reading the columns with QFETCH.
class TestTlsServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void certificateIsMadeOnceAndKeptPrivate();
    void unusablePairIsReplaced_data();
    void unusablePairIsReplaced();
    void failureLeavesNoIdentity_data();
    void failureLeavesNoIdentity();
    void tlsAndPlainShareThePort();
    void withoutCertificateThePlainServerStillRuns();
    void pageGetsSettingsFilledIn_data();
    void pageGetsSettingsFilledIn();
};

void TestTlsServer::certificateIsMadeOnceAndKeptPrivate()
{
    QTemporaryDir dir;
    const QString tlsDir = dir.filePath(QStringLiteral("data/tls"));
    TlsIdentity first;
    QVERIFY2(first.loadOrCreate(tlsDir), qPrintable(first.errorString()));
    QVERIFY(!first.isNull());
    QVERIFY(first.isNew());
    QCOMPARE(first.privateKey().algorithm(), QSsl::Ec);
    // A 256-bit elliptic-curve key. The test then checks for a self-issued certificate that stays
    // valid for more than a year.
    QCOMPARE(first.privateKey().length(), 256);
    QCOMPARE(first.certificate().issuerDisplayName(), first.certificate().subjectDisplayName());
    QVERIFY(first.certificate().expiryDate() > QDateTime::currentDateTimeUtc().addYears(1));

    // Every IPv4 address of the machine and its host name, so that any of them can be typed.
    const auto names = first.certificate().subjectAlternativeNames();
    const QStringList ips = names.values(QSsl::IpAddressEntry);
    QVERIFY(ips.contains(QStringLiteral("127.0.0.1")));
    // Only IPv4 addresses are required; IPv6 interface addresses are not checked.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            QVERIFY2(ips.contains(address.toString()), qPrintable(address.toString()));
    QVERIFY(names.values(QSsl::DnsEntry).contains(QHostInfo::localHostName()));

    const QString keyPath = tlsDir + QLatin1Char('/') + QLatin1String(TlsIdentity::keyFileName);
    // The User bits are masked out so that only the owner bits are compared; the key must be
    // exactly owner read and write.
    QCOMPARE(QFile::permissions(keyPath) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Neither group nor others may list the directory that holds the key.
    QCOMPARE(QFile::permissions(tlsDir) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Reused afterwards; a key file made readable by others is made private again.
    QVERIFY(QFile::setPermissions(keyPath, ownerReadWrite | QFileDevice::ReadOther));
    TlsIdentity second;
    QVERIFY2(second.loadOrCreate(tlsDir), qPrintable(second.errorString()));
    QVERIFY(!second.isNew());
    // Both the certificate and the PEM of the key must match, which shows the pair was reloaded
    // and not made again.
    QCOMPARE(second.certificate(), first.certificate());
    QCOMPARE(second.privateKey().toPem(), first.privateKey().toPem());
    QCOMPARE(QFile::permissions(keyPath) & QFileDevice::ReadOther, 0);
}

// Three ways of leaving a pair that cannot be used: no certificate, a certificate block that does
// not parse, and a valid key that belongs to a different certificate.
void TestTlsServer::unusablePairIsReplaced_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("certificate missing") << QStringLiteral("cert-missing");
    QTest::newRow("certificate garbage") << QStringLiteral("cert-garbage");
    QTest::newRow("key of another pair") << QStringLiteral("other-key");
}

void TestTlsServer::unusablePairIsReplaced()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    QTemporaryDir otherDir;
    TlsIdentity original;
    QVERIFY(original.loadOrCreate(dir.path()));
    const QString certPath = dir.filePath(QLatin1String(TlsIdentity::certificateFileName));
    const QString keyPath = dir.filePath(QLatin1String(TlsIdentity::keyFileName));
    if (damage == QLatin1String("cert-missing")) {
        QVERIFY(QFile::remove(certPath));
    } else if (damage == QLatin1String("cert-garbage")) {
        QFile file(certPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
    } else {
        TlsIdentity other;
        // A second identity in its own directory supplies a well-formed key that does not match
        // the first certificate.
        QVERIFY(other.loadOrCreate(otherDir.path()));
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(other.privateKey().toPem());
    }

    TlsIdentity replaced;
    QVERIFY(replaced.loadOrCreate(dir.path()));
    QVERIFY(replaced.isNew());
    // A new certificate shows the damaged pair was replaced rather than repaired or reused.
    QVERIFY(replaced.certificate() != original.certificate());
    // What was stored is the new pair and is used from then on.
    TlsIdentity again;
    QVERIFY(again.loadOrCreate(dir.path()));
    QVERIFY(!again.isNew());
    QCOMPARE(again.certificate(), replaced.certificate());
}

void TestTlsServer::failureLeavesNoIdentity_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands in the way, relative to the directory
    QTest::addColumn<QString>("errorPart");
    // A file where the directory should be: it cannot be made.
    QTest::newRow("directory is a file") << QString() << QStringLiteral("cannot create");
    // A folder where the key file should be: it cannot be written.
    QTest::newRow("key path is a folder") << QString::fromLatin1(TlsIdentity::keyFileName)
                                          << QString::fromLatin1(TlsIdentity::keyFileName);
}

void TestTlsServer::failureLeavesNoIdentity()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, errorPart);
    QTemporaryDir dir;
    const QString tlsDir = dir.filePath(QStringLiteral("tls"));
    // An empty obstacle means tlsDir itself is created as a plain file.
    if (obstacle.isEmpty()) {
        QFile file(tlsDir);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // mkpath creates tlsDir together with a folder named like the key file inside it.
        QVERIFY(QDir().mkpath(tlsDir + QLatin1Char('/') + obstacle));
    }

    // A good identity first, so that the failure must also clear what it held.
    TlsIdentity identity;
    // The good identity lives in a sibling directory, so the later failure does not touch its
    // files.
    QVERIFY(identity.loadOrCreate(dir.filePath(QStringLiteral("good"))));
    QVERIFY(!identity.loadOrCreate(tlsDir));
    // In the folder row the expected text is the key file name, so the error has to name the file
    // that could not be written.
    QVERIFY2(identity.errorString().contains(errorPart), qPrintable(identity.errorString()));
    QVERIFY(identity.isNull());
    QVERIFY(!identity.isNew());
    // A failed attempt must not leave half of a pair on disk.
    QVERIFY(!QFile::exists(tlsDir + QLatin1Char('/') +
                           QLatin1String(TlsIdentity::certificateFileName)));

    // Once the obstacle is gone, the same object works.
    if (obstacle.isEmpty())
        QVERIFY(QFile::remove(tlsDir));
    else
        QVERIFY(QDir(tlsDir + QLatin1Char('/') + obstacle).removeRecursively());
    // The same object recovers, and a successful call clears the error left by the failed one.
    QVERIFY2(identity.loadOrCreate(tlsDir), qPrintable(identity.errorString()));
    QVERIFY(identity.errorString().isEmpty());
    QVERIFY(identity.isNew() && !identity.isNull());
}

void TestTlsServer::tlsAndPlainShareThePort()
{
    QTemporaryDir dir;
    SignalingServer::Settings settings;
    // Port 0 lets the system choose a free port.
    settings.port = 0;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.tlsDirectory = dir.path();
    SignalingServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    TlsIdentity identity;
    QVERIFY(identity.loadOrCreate(dir.path()));
    // Loading from the same directory finds an existing pair, which proves the server's start
    // wrote it there.
    QVERIFY(!identity.isNew()); // made by the server's start

    QSslCertificate presented;
    const QByteArray overTls = httpGet(server.port(), "/healthz", true, &presented);
    QVERIFY2(overTls.startsWith("HTTP/1.1 200"), overTls.constData());
    // The server presents the same certificate that is stored on disk.
    QCOMPARE(presented, identity.certificate());
    QCOMPARE(bodyOf(overTls), QByteArray("ok"));
    const QByteArray plain = httpGet(server.port(), "/healthz", false);
    QVERIFY(plain.startsWith("HTTP/1.1 200"));
    QCOMPARE(bodyOf(plain), QByteArray("ok"));
    // /view over TLS and / over plain HTTP must serve the same body.
    QCOMPARE(bodyOf(httpGet(server.port(), "/view", true)),
             bodyOf(httpGet(server.port(), "/", false)));

    // WebSocket over TLS (wss), as a page loaded over https opens it, next to a plain one.
    QWebSocket secure;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    secure.setSslConfiguration(config);
    QStringList received;
    connect(&secure, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { received << text; });
    // Both sockets join as receivers; one uses TLS and the other does not.
    secure.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws?role=receiver").arg(server.port())));
    QWebSocket plainSocket;
    connect(&plainSocket, &QWebSocket::textMessageReceived, this,
            [&](const QString &text) { received << text; });
    plainSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(server.port())));
    // Each socket must get its first message. Every message checked starts with the pin type, and
    // two receivers give two rooms.
    QVERIFY(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
    for (const QString &text : received)
        QVERIFY2(text.startsWith(QLatin1String("{\"type\":\"pin\"")), qPrintable(text));
    QCOMPARE(server.roomCount(), 2);

    // Baseline count, taken while the two WebSockets are still open.
    const int connections = server.openConnectionCount();
    // A client that gives up during the handshake leaves nothing behind.
    {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(raw.waitForConnected(5000));
        // The client sends a fixed byte prefix followed by 160 zero bytes, then waits for the
        // server to drop the connection.
        raw.write(QByteArray::fromHex("16030100a5010000a10303") + QByteArray(160, '\0'));
        QVERIFY(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; },
                                5000));
    }
    // The count is polled because the server may release the connection only after a later pass of
    // the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), connections, 5000);
    server.stop();
}

void TestTlsServer::withoutCertificateThePlainServerStillRuns()
{
    QTemporaryDir dir;
    // A plain file, so the TLS directory below it cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SignalingServer::Settings settings;
    settings.port = 0;
    settings.address = QHostAddress(QHostAddress::LocalHost);
    settings.tlsDirectory = blocker.fileName() + QStringLiteral("/tls"); // cannot be created
    SignalingServer server(settings);
    // start still succeeds when no certificate can be made.
    QVERIFY(server.start());
    QCOMPARE(bodyOf(httpGet(server.port(), "/healthz", false)), QByteArray("ok"));
    // The TLS handshake fails, so httpGet returns an empty array, not the "<still open>" marker.
    QVERIFY(httpGet(server.port(), "/healthz", true).isEmpty());
}

void TestTlsServer::pageGetsSettingsFilledIn_data()
{
    QTest::addColumn<QString>("stun");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("stunInPage");
    QTest::addColumn<QByteArray>("linkInPage");

    QTest::newRow("usual") << QStringLiteral("stun:stun.example:3478")
                           << QStringLiteral("https://dl.example/glimmora/")
                           << QByteArray("const STUN_URL = \"stun:stun.example:3478\";")
                           << QByteArray("href=\"https://dl.example/glimmora/Glimmora.apk\"");
    // A base without a trailing slash gets one added before the file name.
    QTest::newRow("none, base without slash")
        << QString() << QStringLiteral("https://dl.example") << QByteArray("const STUN_URL = \"\";")
        << QByteArray("href=\"https://dl.example/Glimmora-macOS.zip\"");
    // Values never break out of the string or the attribute they are written into.
    QTest::newRow("hostile")
        << QStringLiteral("stun:a\"</script><script>x()</script>\\")
        << QStringLiteral("https://d/?a=\"b\"&c='<")
        << QByteArray("const STUN_URL = \"stun:a\\\"<\\/script><script>x()<\\/script>\\\\\";")
        << QByteArray("href=\"https://d/?a=&quot;b&quot;&amp;c=&#39;&lt;/Glimmora.apk\"");
    // Each value swaps in the other placeholder, and both come out literally. This shows a value
    // written into the page is not searched again for placeholders.
    QTest::newRow("placeholder as a value")
        << QStringLiteral("{{DOWNLOAD_BASE}}") << QStringLiteral("{{STUN_URL_JSON}}")
        << QByteArray("const STUN_URL = \"{{DOWNLOAD_BASE}}\";")
        << QByteArray("href=\"{{STUN_URL_JSON}}/Glimmora.apk\"");
}

void TestTlsServer::pageGetsSettingsFilledIn()
{
    QFETCH(QString, stun);
    QFETCH(QString, base);
    QFETCH(QByteArray, stunInPage);
    QFETCH(QByteArray, linkInPage);
    const QByteArray page = BrowserPage::render(stun, base);
    // On failure, the message shows 120 bytes from the STUN_URL line.
    QVERIFY2(page.contains(stunInPage), page.mid(page.indexOf("const STUN_URL"), 120).constData());
    QVERIFY(page.contains(linkInPage));
    // Exactly one "</script>" remains, the page's own, so the escaped hostile value adds none.
    QCOMPARE(page.count("</script>"), 1);
    QVERIFY(page.startsWith("<!DOCTYPE html>"));
}

QTEST_GUILESS_MAIN(TestTlsServer)
#include "tst_tls_server.moc"
