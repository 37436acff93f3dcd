// The sender screen's sharing flow against receivers that cannot prove who they are: a fake
// receiver on loopback that answers "paired" without knowing the PIN, one that guesses, one that
// offers only the old PIN proof, and a receiver whose certificate is not the one paired with.
// None of them gets a capture or an offer. And the real receiver: paired by PIN over TLS, the
// stored entry pins its certificate. Where the desktop asks nobody, the capture and the offer are
// made while the pairing runs, and wait for it.
#include "core/protocol/pairing_v2.h"
#include "core/protocol/spake2.h"
#include "core/server/tls_identity.h"
#include "core/storage/preferences_store.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using glimmora::Json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Listens with TLS like a receiver, and does what its mode says instead of pairing honestly.
class FakeReceiver : public QObject
{
public:
    enum class Mode {
        ClaimsPaired, // "paired" to whatever the sender says
        GuessesPin,   // a genuine SPAKE2 answer over a guessed PIN, then "paired" anyway
        OldProtocol,  // only the PIN proof's challenge, then "paired"
    };

    explicit FakeReceiver(Mode mode) : _mode(mode)
    {
        _identity.loadOrCreate(_dir.path());
        _server.setSslConfiguration(_identity.serverConfiguration());
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
                _greet(socket);
            }
        });
    }

    QString address() const { return u"127.0.0.1:"_s + QString::number(_server.serverPort()); }

    int connections = 0;
    QStringList received; // message types from the sender

private:
    void _greet(QWebSocket *socket)
    {
        const QString nonce = PairingV2::generateNonce();
        const QString name =
            QUrlQuery(socket->requestUrl()).queryItemValue(u"name"_s, QUrl::FullyDecoded);
        const Json payload = _mode == Mode::OldProtocol
                                 ? Json{{"salt", PairingV2::generateNonce().toStdString()}}
                                 : Json{{"version", 2}, {"nonce", nonce.toStdString()}};
        send(socket, SignalMessage(u"challenge"_s, {.payload = payload}));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, nonce, name](const QString &text) {
                    const auto message = SignalMessage::tryParse(text);
                    if (!message)
                        return;
                    received << message->type();
                    if (_mode == Mode::GuessesPin && message->type() == u"pake") {
                        Spake2 guess(Spake2::Role::B, PairingV2::pinScalar(u"000000"_s),
                                     PairingV2::senderIdentity(name),
                                     PairingV2::receiverIdentity(_identity.certificate().digest(
                                         QCryptographicHash::Sha256)),
                                     PairingV2::associatedData(nonce));
                        const QByteArray share = QByteArray::fromHex(
                            message->payloadText("share").value_or(QString()).toLatin1());
                        if (guess.finish(share)) {
                            const Json shares = Json::array(
                                {Json{{"share", guess.share().toHex().toStdString()},
                                      {"confirm", guess.confirmation().toHex().toStdString()}}});
                            send(socket,
                                 SignalMessage(u"pake"_s, {.payload = Json{{"shares", shares}}}));
                        }
                    }
                    send(socket, SignalMessage(u"paired"_s, {.from = u"s1"_s}));
                });
    }
    static void send(QWebSocket *socket, const SignalMessage &message)
    {
        socket->sendTextMessage(message.toString());
    }

    Mode _mode;
    QTemporaryDir _dir;
    TlsIdentity _identity;
    QWebSocketServer _server{u"fake"_s, QWebSocketServer::SecureMode};
};

rtc::DesktopSource screen(const QString &id)
{
    return {id, id, rtc::DesktopSource::Type::Screen};
}

} // namespace

class SenderPairingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> senderEngine;
    std::unique_ptr<ScreenTestEngine> receiverEngine;
    std::unique_ptr<QUdpSocket> receiverBeacons;
    QTemporaryDir receiverTls;
    quint16 listenPort = 0;

    std::unique_ptr<SenderViewState> sender()
    {
        SenderViewState::Settings s;
        s.engine = senderEngine.get();
        s.discovery.target = QHostAddress::LocalHost;
        s.discovery.port = listenPort;
        s.clientTiming.openTimeout = 5s;
        s.clientTiming.retryBase = 20ms;
        s.clientTiming.retryCap = 40ms;
        auto state = std::make_unique<SenderViewState>(s);
        QSignalSpy loaded(state.get(), &SenderViewState::sourcesLoaded);
        state->start();
        if (loaded.isEmpty() && !loaded.wait(5000))
            return nullptr;
        return state;
    }

    std::unique_ptr<ReceiverViewState> receiver()
    {
        ReceiverViewState::Settings s;
        s.server.port = 0;
        s.server.tlsDirectory = receiverTls.path();
        s.server.stunUrl.clear();
        s.discovery.target = QHostAddress::LocalHost;
        s.discovery.port = receiverBeacons->localPort();
        s.engine = receiverEngine.get();
        s.localAddresses = [] { return QStringList{u"127.0.0.1"_s}; };
        auto state = std::make_unique<ReceiverViewState>(s);
        state->start();
        if (!QTest::qWaitFor([&] { return state->isConnected() && state->pin() != u"------"_s; },
                             10000))
            return nullptr;
        return state;
    }

    int captures() const
    {
        return int(
            std::count_if(senderEngine->log.begin(), senderEngine->log.end(),
                          [](const QString &e) { return e.startsWith(u"getDisplayMedia"); }));
    }

    static bool startAndSettle(SenderViewState &s)
    {
        s.startSharing();
        return QTest::qWaitFor([&] { return s.sharing() || !s.client(); }, 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(u"glimmora.*.debug=false"_s);
    }

    // An attempt that failed finishes on later turns of the loop (its opening resumes, its socket
    // is deleted): let it, so that nothing of it is still waiting when the program ends.
    void cleanup()
    {
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void init()
    {
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        senderEngine = std::make_unique<ScreenTestEngine>();
        senderEngine->desktopSources = {screen(u"screen:A"_s)};
        receiverEngine = std::make_unique<ScreenTestEngine>();
        receiverBeacons = std::make_unique<QUdpSocket>();
        QVERIFY(receiverBeacons->bind(QHostAddress::LocalHost, 0));
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        listenPort = probe.localPort();
    }

    void fakeReceiverGetsNoCapture_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ahead"); // the desktop asks nobody: the capture is built at once
        QTest::addColumn<QString>("status");
        const QString unproven = u"❌ Alıcı kimliğini kanıtlayamadı; bağlantı kesildi."_s;
        const QString mismatch =
            u"❌ PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin."_s;
        const QString old = u"❌ Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin."_s;
        for (const bool ahead : {false, true}) {
            const char *how = ahead ? ", capture built ahead" : "";
            QTest::addRow("answers paired without knowing the PIN%s", how)
                << int(FakeReceiver::Mode::ClaimsPaired) << ahead << unproven;
            QTest::addRow("answers with a guessed PIN%s", how)
                << int(FakeReceiver::Mode::GuessesPin) << ahead << mismatch;
            QTest::addRow("offers only the old PIN proof%s", how)
                << int(FakeReceiver::Mode::OldProtocol) << ahead << old;
        }
    }

    void fakeReceiverGetsNoCapture()
    {
        QFETCH(int, mode);
        QFETCH(bool, ahead);
        QFETCH(QString, status);
        senderEngine->asksUser = !ahead;
        FakeReceiver fake{FakeReceiver::Mode(mode)};
        auto s = sender();
        QVERIFY(s);
        s->setAddress(fake.address());
        s->setPin(u"482913"_s);
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->status(), status);
        QVERIFY(!s->sharing());
        // Built ahead, the capture is made but never started (that waits for the answer), its
        // offer and candidates stay with the sender, and its connection is closed.
        QCOMPARE(captures(), ahead ? 1 : 0);
        QVERIFY(!fake.received.contains(u"offer"_s));
        QVERIFY(!fake.received.contains(u"ice"_s));
        if (ahead) {
            QVERIFY(!senderEngine->lastPeerConnection->sendingStarted);
            QTRY_VERIFY(senderEngine->lastPeerConnection->closed);
        }
        // Nothing the fake holds can be tested against PINs: no PIN proof, and no confirmation
        // of ours (that would depend on the PIN), only the masked share.
        QVERIFY(!fake.received.contains(u"auth"_s));
        QVERIFY(!fake.received.contains(u"confirm"_s));
        QVERIFY(!s->trustStore()->getToken(fake.address()));
    }

    void pairsByPinAndPinsTheCertificate()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        const QString address = u"127.0.0.1:"_s + QString::number(r->server()->port());
        s->setAddress(address);
        s->setPin(r->pin());
        QVERIFY(startAndSettle(*s));
        QVERIFY2(s->sharing(), qPrintable(s->status()));
        QCOMPARE(captures(), 1);
        const auto trust = s->trustStore()->getTrust(address);
        QVERIFY(trust);
        QCOMPARE(trust->version, 2);
        QCOMPARE(trust->fingerprint.size(), 32);
        QVERIFY(s->trusted());

        // Again without the PIN: the proved token, through the same certificate.
        s->stopSharing();
        s->setPin(QString());
        QVERIFY(startAndSettle(*s));
        QVERIFY2(s->sharing(), qPrintable(s->status()));
        QCOMPARE(captures(), 2);
    }

    // Where the desktop asks nobody, the capture and the offer are made while the receiver checks
    // the PIN, and go out once it has; a choice changed meanwhile is captured anew, and only the
    // new capture is offered.
    void capturesAheadOfThePairing_data()
    {
        QTest::addColumn<bool>("changeChoice");
        QTest::newRow("choice kept") << false;
        QTest::newRow("frame rate changed while pairing") << true;
    }

    void capturesAheadOfThePairing()
    {
        QFETCH(bool, changeChoice);
        senderEngine->asksUser = false;
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        s->setAddress(u"127.0.0.1:"_s + QString::number(r->server()->port()));
        s->setPin(r->pin());
        s->setFps(30);
        s->startSharing();
        QVERIFY(s->session());
        int capturesAtPairing = -1;
        bool sendingAtPairing = true;
        connect(s->session()->client(), &SignalingClient::stateChanged, this,
                [&](SignalingClient::State state) {
                    if (state != SignalingClient::State::Paired)
                        return;
                    capturesAtPairing = captures();
                    sendingAtPairing = senderEngine->lastPeerConnection &&
                                       senderEngine->lastPeerConnection->sendingStarted;
                });
        if (changeChoice)
            s->setFps(60);
        QTRY_VERIFY_WITH_TIMEOUT(s->sharing() || !s->client(), 20000);
        QVERIFY2(s->sharing(), qPrintable(s->status()));
        QCOMPARE(capturesAtPairing, 1);
        QVERIFY(!sendingAtPairing); // the capture starts with the offer, once paired
        QCOMPARE(captures(), changeChoice ? 2 : 1);
        const QStringList displayRequests =
            senderEngine->log.filter(QRegularExpression(u"^getDisplayMedia"_s));
        QVERIFY2(displayRequests.last().contains(changeChoice ? u"\"frameRate\":60"_s
                                                              : u"\"frameRate\":30"_s),
                 qPrintable(displayRequests.last()));
        // One offer reached the receiver, the one of the capture that runs. Live does not wait
        // for the answer: wait for it, and a little longer for an offer that should not come.
        QTRY_VERIFY_WITH_TIMEOUT(senderEngine->connections.back()->remoteDescription(), 10000);
        QTest::qWait(200);
        QCOMPARE(receiverEngine->connections.size(), size_t(1));
        QCOMPARE(senderEngine->connections.size(), changeChoice ? size_t(2) : size_t(1));
        if (changeChoice) {
            QTRY_VERIFY(senderEngine->connections.front()->closed);
            QVERIFY(!senderEngine->connections.front()->sendingStarted);
        }
        QVERIFY(!senderEngine->connections.back()->closed);
        QVERIFY(senderEngine->connections.back()->sendingStarted);
    }

    void changedCertificateIsRefusedWithItsText()
    {
        FakeReceiver other{FakeReceiver::Mode::ClaimsPaired};
        auto s = sender();
        QVERIFY(s);
        // An entry from a pairing with a receiver whose certificate was another one.
        s->trustStore()->saveTrust(
            other.address(),
            ReceiverTrust{u"tok2-00112233445566778899aabbccddeeff"_s, 2, QByteArray(32, '\x5a')});
        s->setAddress(other.address());
        QVERIFY(s->trusted());
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->status(), u"❌ Alıcının kimliği değişti: PIN ile yeniden eşleştirin"_s);
        QCOMPARE(captures(), 0);
        QCOMPARE(other.connections, 0); // refused in the TLS handshake: not even our name went
        // The PIN field comes back: the next start pairs anew.
        QVERIFY(!s->trusted());
        QVERIFY(!s->trustStore()->getToken(other.address()));
    }
};

QTEST_MAIN(SenderPairingTest)
#include "tst_sender_pairing.moc"
