// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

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
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using glimmora::Json;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A certificate of the attacker's own key that names `issuer` (a receiver's certificate) as its
// issuer, so that a peer's verifier builds the chain [this, issuer] and reports the issuer's
// errors first. Its signature is the attacker's: nothing checks it, the receiver's is self-signed.
struct ForgedLeaf
{
    QSslCertificate certificate;
    QSslKey key;

    // The address the tests connect to: with it the leaf raises no host name error of its own,
    // which a verifier would report before the chain's.
    static bool addAltName(X509 *cert)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION *extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
        const bool added = extension && X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        return added;
    }

    explicit ForgedLeaf(const QSslCertificate &issuer)
    {
        using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
        using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
        using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
        KeyPtr pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
        CertPtr cert(X509_new(), X509_free);
        const QByteArray issuerDer = issuer.toDer();
        const unsigned char *in = reinterpret_cast<const unsigned char *>(issuerDer.constData());
        CertPtr parent(d2i_X509(nullptr, &in, issuerDer.size()), X509_free);
        if (!pkey || !cert || !parent)
            return;
        X509_NAME *subject = X509_get_subject_name(cert.get());
        const bool ok =
            X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) &&
            X509_set_pubkey(cert.get(), pkey.get()) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>("In between"), -1,
                                       -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), X509_get_subject_name(parent.get())) == 1 &&
            addAltName(cert.get()) && X509_sign(cert.get(), pkey.get(), EVP_sha256()) > 0;
        BioPtr certBio(BIO_new(BIO_s_mem()), BIO_free);
        BioPtr keyBio(BIO_new(BIO_s_mem()), BIO_free);
        if (!ok || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
            PEM_write_bio_PrivateKey(keyBio.get(), pkey.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr) != 1)
            return;
        const auto contents = [](BIO *bio) {
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            return QByteArray(data, int(size));
        };
        certificate = QSslCertificate(contents(certBio.get()), QSsl::Pem);
        key = QSslKey(contents(keyBio.get()), QSsl::Ec, QSsl::Pem);
    }
};

// The PIN the tests' senders type.
const QString typedPin = QStringLiteral("482913");

// Listens with TLS like a receiver, and does what its mode says instead of pairing honestly.
class FakeReceiver : public QObject
{
public:
    enum class Mode {
        ClaimsPaired, // "paired" to whatever the sender says
        GuessesPin,   // a genuine SPAKE2 answer over a guessed PIN, then "paired" anyway
        OldProtocol,  // only the PIN proof's challenge, then "paired"
        ManyGuesses,  // one answer with several shares, each over another PIN, the typed one last
        AnswersEarly, // an "answer" and candidates before anything is proved, then a guess
        KnowsPin,     // pairs honestly: it knows the typed PIN (it stands for one that does)
    };

    explicit FakeReceiver(Mode mode) : _mode(mode)
    {
        _identity.loadOrCreate(_dir.path());
        _certificate = _identity.certificate();
        _listen(_identity.serverConfiguration());
    }

    // Serves its own `leaf` followed by `alsoPresent` (a real receiver's certificate, which is
    // public: anyone who connected to that receiver has it).
    FakeReceiver(Mode mode, const ForgedLeaf &leaf, const QSslCertificate &alsoPresent)
        : _mode(mode), _certificate(leaf.certificate)
    {
        _identity.loadOrCreate(_dir.path());
        QSslConfiguration configuration = _identity.serverConfiguration();
        configuration.setLocalCertificateChain({leaf.certificate, alsoPresent});
        configuration.setPrivateKey(leaf.key);
        _listen(configuration);
    }

    QString address() const { return u"127.0.0.1:"_s + QString::number(_server.serverPort()); }
    QByteArray fingerprint() const { return _certificate.digest(QCryptographicHash::Sha256); }
    const QSslCertificate &certificate() const { return _certificate; }

    int connections = 0;
    QStringList received; // message types from the sender

private:
    void _listen(const QSslConfiguration &configuration)
    {
        _server.setSslConfiguration(configuration);
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
                _greet(socket);
            }
        });
    }

    // A share and its confirmation over `pin`, as a receiver answers the sender's share.
    Json answerOver(const QString &pin, const QString &name, const QString &nonce,
                    const QByteArray &senderShare, QByteArray *key = nullptr) const
    {
        Spake2 run(Spake2::Role::B, PairingV2::pinScalar(pin), PairingV2::senderIdentity(name),
                   PairingV2::receiverIdentity(fingerprint()), PairingV2::associatedData(nonce));
        if (!run.finish(senderShare))
            return {};
        if (key)
            *key = run.sharedKey();
        return Json{{"share", run.share().toHex().toStdString()},
                    {"confirm", run.confirmation().toHex().toStdString()}};
    }

    void _greet(QWebSocket *socket)
    {
        const QString nonce = PairingV2::generateNonce();
        const QString name =
            QUrlQuery(socket->requestUrl()).queryItemValue(u"name"_s, QUrl::FullyDecoded);
        const Json payload = _mode == Mode::OldProtocol
                                 ? Json{{"salt", PairingV2::generateNonce().toStdString()}}
                                 : Json{{"version", 2}, {"nonce", nonce.toStdString()}};
        send(socket, SignalMessage(u"challenge"_s, {.payload = payload}));
        if (_mode == Mode::AnswersEarly) {
            // What a receiver answers to an offer, before there was one to answer.
            send(socket, SignalMessage(u"answer"_s,
                                       {.from = u"receiver"_s,
                                        .payload = Json{{"type", "answer"}, {"sdp", "v=0\r\n"}}}));
            send(socket,
                 SignalMessage(u"ice"_s, {.from = u"receiver"_s,
                                          .payload = Json{{"candidate", "candidate:1 1 udp 1 "
                                                                        "127.0.0.1 9 typ host"},
                                                          {"sdpMid", "0"},
                                                          {"sdpMLineIndex", 0}}}));
        }
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket, nonce, name](const QString &text) {
                    const auto message = SignalMessage::tryParse(text);
                    if (!message)
                        return;
                    received << message->type();
                    const QByteArray share = QByteArray::fromHex(
                        message->payloadText("share").value_or(QString()).toLatin1());
                    Json shares = Json::array();
                    if (message->type() == u"pake") {
                        switch (_mode) {
                        case Mode::GuessesPin:
                        case Mode::AnswersEarly:
                            shares.push_back(answerOver(u"000000"_s, name, nonce, share));
                            break;
                        case Mode::ManyGuesses:
                            for (const QString &pin : {u"000000"_s, u"111111"_s, typedPin})
                                shares.push_back(answerOver(pin, name, nonce, share));
                            break;
                        case Mode::KnowsPin:
                            shares.push_back(answerOver(typedPin, name, nonce, share));
                            send(socket,
                                 SignalMessage(u"pake"_s, {.payload = Json{{"shares", shares}}}));
                            return; // "paired" once the sender has confirmed
                        default:
                            break;
                        }
                        if (!shares.empty())
                            send(socket,
                                 SignalMessage(u"pake"_s, {.payload = Json{{"shares", shares}}}));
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
    QSslCertificate _certificate; // the one whose key it serves with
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
        QTest::addColumn<SharingSession::Reason>("reason");
        const auto unproven = SharingSession::Reason::ReceiverUnverified;
        const auto mismatch = SharingSession::Reason::PinMismatch;
        const auto old = SharingSession::Reason::VersionMismatch;
        for (const bool ahead : {false, true}) {
            const char *how = ahead ? ", capture built ahead" : "";
            QTest::addRow("answers paired without knowing the PIN%s", how)
                << int(FakeReceiver::Mode::ClaimsPaired) << ahead << unproven;
            QTest::addRow("answers with a guessed PIN%s", how)
                << int(FakeReceiver::Mode::GuessesPin) << ahead << mismatch;
            QTest::addRow("offers only the old PIN proof%s", how)
                << int(FakeReceiver::Mode::OldProtocol) << ahead << old;
            // Only the first share is ever checked, so that it is one guess, not three.
            QTest::addRow("answers with three shares over three PINs%s", how)
                << int(FakeReceiver::Mode::ManyGuesses) << ahead << mismatch;
            QTest::addRow("answers the offer before proving anything%s", how)
                << int(FakeReceiver::Mode::AnswersEarly) << ahead << mismatch;
        }
    }

    void fakeReceiverGetsNoCapture()
    {
        QFETCH(int, mode);
        QFETCH(bool, ahead);
        QFETCH(SharingSession::Reason, reason);
        senderEngine->asksUser = !ahead;
        FakeReceiver fake{FakeReceiver::Mode(mode)};
        auto s = sender();
        QVERIFY(s);
        s->setAddress(fake.address());
        s->setPin(typedPin);
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->reason(), std::optional(reason));
        QVERIFY(!s->sharing());
        // Built ahead, the capture is made but never started (that waits for the answer), its
        // offer and candidates stay with the sender, and its connection is closed.
        QCOMPARE(captures(), ahead ? 1 : 0);
        QVERIFY(!fake.received.contains(u"offer"_s));
        QVERIFY(!fake.received.contains(u"ice"_s));
        if (ahead) {
            // An answer or a candidate from the unproven peer never reached the connection.
            QVERIFY(!senderEngine->lastPeerConnection->sendingStarted);
            QVERIFY(!senderEngine->lastPeerConnection->remoteDescription());
            QVERIFY(senderEngine->log.filter(u"addCandidate"_s).isEmpty());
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

    // Whoever answers at the address can show another certificate: the entry that pins the
    // receiver's stays, the share is refused before a byte of ours is sent, and the PIN field
    // comes back for a pairing made on purpose.
    void changedCertificateIsRefusedWithItsText()
    {
        FakeReceiver other{FakeReceiver::Mode::KnowsPin};
        auto s = sender();
        QVERIFY(s);
        // An entry from a pairing with a receiver whose certificate was another one.
        const ReceiverTrust stored{u"tok2-00112233445566778899aabbccddeeff"_s, 2,
                                   QByteArray(32, '\x5a')};
        s->trustStore()->saveTrust(other.address(), stored);
        s->setAddress(other.address());
        QVERIFY(s->trusted());
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->reason(), std::optional(SharingSession::Reason::ReceiverChanged));
        QCOMPARE(s->status(), u"❌ Alıcının kimliği değişti: PIN ile yeniden eşleştirin"_s);
        QCOMPARE(captures(), 0);
        QCOMPARE(other.connections, 0); // refused in the TLS handshake: not even our name went
        QVERIFY(!s->trusted());
        QCOMPARE(s->trustStore()->getTrust(other.address()), stored);
        // Started again as it is, it does not fall back on the entry: it asks for the PIN.
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->status(), u"Lütfen 6 haneli PIN kodunu girin."_s);
        QCOMPARE(s->trustStore()->getTrust(other.address()), stored);

        // With the PIN typed on purpose, the new certificate is paired with and pinned.
        s->setPin(typedPin);
        s->startSharing();
        QTRY_VERIFY_WITH_TIMEOUT(
            s->trustStore()->getTrust(other.address())->fingerprint == other.fingerprint(), 20000);
        QVERIFY(s->trusted());
    }

    // A host that presents its own certificate followed by the receiver's (public) one is judged
    // by its own, the one whose key the TLS session uses: a sender that pinned the receiver sends
    // it nothing, and a sender that pairs with it binds and pins its own certificate.
    void certificateChainIsJudgedByItsLeaf()
    {
        FakeReceiver receiver{FakeReceiver::Mode::KnowsPin};
        const ForgedLeaf leaf(receiver.certificate());
        QVERIFY(!leaf.certificate.isNull());
        FakeReceiver inBetween{FakeReceiver::Mode::KnowsPin, leaf, receiver.certificate()};
        auto s = sender();
        QVERIFY(s);
        s->trustStore()->saveTrust(
            inBetween.address(),
            ReceiverTrust{u"tok2-00112233445566778899aabbccddeeff"_s, 2, receiver.fingerprint()});
        s->setAddress(inBetween.address());
        QVERIFY(s->trusted());
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->reason(), std::optional(SharingSession::Reason::ReceiverChanged));
        QCOMPARE(inBetween.connections, 0);
        QVERIFY(inBetween.received.isEmpty());

        // A first pairing with it (it knows the PIN here) binds the run to its own certificate:
        // bound to the receiver's instead, the two ends would disagree and fail.
        s->trustStore()->removeToken(inBetween.address());
        s.reset();
        auto fresh = sender();
        QVERIFY(fresh);
        fresh->setAddress(inBetween.address());
        fresh->setPin(typedPin);
        fresh->startSharing();
        QTRY_VERIFY_WITH_TIMEOUT(fresh->trustStore()->getTrust(inBetween.address()), 20000);
        QCOMPARE(fresh->trustStore()->getTrust(inBetween.address())->fingerprint,
                 inBetween.fingerprint());
    }
};

QTEST_MAIN(SenderPairingTest)
#include "tst_sender_pairing.moc"
