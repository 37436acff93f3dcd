// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sender screen's state without a window: the form's tests, the receiver's address, the
// sharing flow against the real signaling server on loopback (a receiver screen with a recording
// media engine on the other end), told by the share's reason codes, trust tokens, the words of
// each code, the monitor list and the clock.
#include "core/storage/preferences_store.h"
#include "support/coro_wait.h"
#include "tcp_relay.h"
#include "ui/active_stream_tile.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"
#include "ui_test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace std::chrono_literals;

namespace {

const QString connecting = QStringLiteral("Alıcıya bağlanılıyor...");
const QString live = QStringLiteral("🟢 Canlı Yayında");
const QString linking = QStringLiteral("🔗 Alıcıyla görüntü bağlantısı kuruluyor...");
using Reason = SharingSession::Reason;

rtc::DesktopSource screen(const QString &id, const QString &name)
{
    return {id, name, rtc::DesktopSource::Type::Screen};
}

} // namespace

class SenderViewTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenTestEngine> senderEngine;
    std::unique_ptr<ScreenTestEngine> receiverEngine;
    std::unique_ptr<QUdpSocket> receiverBeacons; // where the receiver's beacons go, unread
    quint16 listenPort = 0;
    QTemporaryDir receiverTls;

    SenderViewState::Settings settings()
    {
        SenderViewState::Settings s;
        s.engine = senderEngine.get();
        s.discovery.target = QHostAddress::LocalHost;
        s.discovery.port = listenPort;
        s.clientTiming.openTimeout = 2s;
        s.clientTiming.retryBase = 20ms;
        s.clientTiming.retryCap = 40ms;
        return s;
    }

    std::unique_ptr<SenderViewState> sender()
    {
        auto state = std::make_unique<SenderViewState>(settings());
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
        // The application's sender speaks only TLS to a receiver.
        s.server.tlsDirectory = receiverTls.path();
        s.server.stunUrl.clear();
        s.discovery.target = QHostAddress::LocalHost;
        s.discovery.port = receiverBeacons->localPort();
        s.engine = receiverEngine.get();
        s.localAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
        auto state = std::make_unique<ReceiverViewState>(s);
        state->start();
        if (!QTest::qWaitFor([&] { return state->isConnected() && state->pin() != u"------"_qs; },
                             10000))
            return nullptr;
        return state;
    }

    static QString endpoint(const ReceiverViewState &r)
    {
        return u"127.0.0.1:"_qs + QString::number(r.server()->port());
    }

    QStringList senderCalls(const QString &prefix) const
    {
        QStringList out;
        for (const auto &entry : senderEngine->log)
            if (entry.startsWith(prefix))
                out << entry;
        return out;
    }

    // Starts with the form as it is and waits until the share is live or the attempt ended.
    static bool startAndSettle(SenderViewState &s)
    {
        s.startSharing();
        return QTest::qWaitFor([&] { return s.sharing() || !s.client(); }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
    }

    void init()
    {
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        senderEngine = std::make_unique<ScreenTestEngine>();
        senderEngine->desktopSources = {screen(u"screen:A"_qs, u"A"_qs),
                                        screen(u"screen:B"_qs, u"B"_qs)};
        receiverEngine = std::make_unique<ScreenTestEngine>();
        receiverBeacons = std::make_unique<QUdpSocket>();
        QVERIFY(receiverBeacons->bind(QHostAddress::LocalHost, 0));
        // A free port for the sender's listener.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        listenPort = probe.localPort();
    }

    void initialState()
    {
        SenderViewState s(settings());
        QCOMPARE(s.name(), u"Telefon/PC"_qs);
        QVERIFY(s.address().isEmpty() && s.pin().isEmpty() && s.status().isEmpty());
        QVERIFY(s.shareSystemAudio());
        QVERIFY(!s.shareMicrophone());
        QCOMPARE(s.fps(), 30);
        QVERIFY(!s.sharing() && !s.trusted());
        QVERIFY(s.clockText().isEmpty());
        s.setFps(60);
        QCOMPARE(s.fps(), 60);
        s.setFps(45); // only two modes exist
        QCOMPARE(s.fps(), 30);
    }

    void formTests_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("clientMade");
        const QString noAddress = u"Lütfen alıcı adresini girin veya listeden seçin."_qs;
        const QString badPin = u"Lütfen 6 haneli PIN kodunu girin."_qs;
        QTest::newRow("empty address") << QString() << u"123456"_qs << noAddress << false;
        QTest::newRow("spaces only") << u"   "_qs << u"123456"_qs << noAddress << false;
        QTest::newRow("five digits") << u"127.0.0.1"_qs << u"12345"_qs << badPin << false;
        QTest::newRow("a letter") << u"127.0.0.1"_qs << u"12a456"_qs << badPin << false;
        QTest::newRow("seven digits") << u"127.0.0.1"_qs << u"1234567"_qs << badPin << false;
        QTest::newRow("non-ASCII digits") << u"127.0.0.1"_qs << u"١٢٣٤٥٦"_qs << badPin << false;
        QTest::newRow("six digits, trimmed")
            << u" 127.0.0.1 "_qs << u" 012345 "_qs << connecting << true;
        QTest::newRow("unreadable address")
            << u"exa mple"_qs << u"123456"_qs
            << u"❌ Alıcı adresi okunamadı. Örnek: 192.168.1.100:8788"_qs << false;
    }
    void formTests()
    {
        QFETCH(QString, address);
        QFETCH(QString, pin);
        QFETCH(QString, status);
        QFETCH(bool, clientMade);
        SenderViewState s(settings());
        s.setAddress(address);
        s.setPin(pin);
        s.startSharing();
        QCOMPARE(s.status(), status);
        QCOMPARE(s.client() != nullptr, clientMade);
        QCOMPARE(s.manager() != nullptr, clientMade);
        if (clientMade)
            QCOMPARE(s.client()->serverUri(), QUrl(u"http://127.0.0.1:8788"_qs));
    }

    void receiverUri_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("uri"); // empty: cannot be read
        QTest::newRow("bare IPv4") << u"192.168.1.20"_qs << u"http://192.168.1.20:8788"_qs;
        QTest::newRow("endpoint") << u"192.168.1.20:8788"_qs << u"http://192.168.1.20:8788"_qs;
        QTest::newRow("port 80") << u"192.168.1.20:80"_qs << u"http://192.168.1.20:8788"_qs;
        QTest::newRow("port 9000") << u"192.168.1.20:9000"_qs << u"http://192.168.1.20:9000"_qs;
        QTest::newRow("http 9000") << u"http://tv.local:9000"_qs << u"http://tv.local:9000"_qs;
        QTest::newRow("https") << u"https://tv.local"_qs << u"https://tv.local:8788"_qs;
        QTest::newRow("https 443") << u"https://tv.local:443"_qs << u"https://tv.local:8788"_qs;
        QTest::newRow("ws 80") << u"ws://tv.local:80"_qs << u"ws://tv.local:8788"_qs;
        QTest::newRow("wss 443") << u"wss://tv.local:443"_qs << u"wss://tv.local:443"_qs;
        QTest::newRow("scheme case") << u"HTTP://tv.local"_qs << QString();
        QTest::newRow("space") << u"exa mple"_qs << QString();
        QTest::newRow("port too big") << u"10.0.0.1:99999"_qs << QString();
        QTest::newRow("scheme only") << u"http://"_qs << QString();
        QTest::newRow("a path") << u"10.0.0.1:8788/ws"_qs << QString();
    }
    void receiverUri()
    {
        QFETCH(QString, address);
        QFETCH(QString, uri);
        const QUrl made = SenderViewState::receiverUri(address);
        if (uri.isEmpty())
            QVERIFY2(!made.isValid(), qPrintable(made.toString()));
        else
            QCOMPARE(made, QUrl(uri));
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("bad-pin") << u"bad-pin"_qs << u"PIN kodu hatalı!"_qs;
        QTest::newRow("bad-token")
            << u"bad-token"_qs << u"Kayıtlı cihaz süresi doldu. Lütfen PIN ile tekrar bağlanın."_qs;
        QTest::newRow("room-full") << u"room-full"_qs << u"Oda dolu (en fazla 4 kaynak)."_qs;
        QTest::newRow("rate-limited")
            << u"rate-limited"_qs << u"Çok fazla hatalı deneme! Lütfen 1 dakika bekleyin."_qs;
        QTest::newRow("receiver-gone") << u"receiver-gone"_qs << u"Alıcı kapandı."_qs;
        QTest::newRow("connection-failed")
            << u"connection-failed"_qs
            << u"Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu kontrol edin."_qs;
        QTest::newRow("none") << QString() << u"Bilinmeyen hata"_qs;
        QTest::newRow("none, as the client names it") << u"unknown"_qs << u"Bilinmeyen hata"_qs;
        QTest::newRow("other") << u"join-failed"_qs << u"join-failed"_qs;
        // A reason the server made up is shown as sent, but not at any length.
        QTest::newRow("long") << QString(500, u'x') << QString(80, u'x');
    }
    void errorTexts()
    {
        QFETCH(QString, reason);
        QFETCH(QString, text);
        QCOMPARE(SenderViewState::errorText(reason), text);
    }

    // The words of every code the share can be in, as the status line shows them.
    void statusTexts_data()
    {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        const auto row = [](Reason reason, const QString &detail, const QString &text) {
            QTest::newRow(QMetaEnum::fromType<Reason>().valueToKey(int(reason)))
                << reason << detail << text;
        };
        row(Reason::Connecting, {}, connecting);
        row(Reason::ConnectingWithToken, {}, u"🔒 Kayıtlı cihaz olarak bağlanılıyor..."_qs);
        row(Reason::Authenticating, {}, u"Doğrulanıyor..."_qs);
        row(Reason::Paired, {}, u"Eşleşti! Ekran yakalanıyor..."_qs);
        row(Reason::Linking, {}, linking);
        row(Reason::Live, {}, live);
        row(Reason::LiveWithoutMicrophone, {}, live + u"\n⚠️ Mikrofon açılamadı"_qs);
        row(Reason::Reconnecting, {}, u"🔄 Yeniden bağlanılıyor…"_qs);
        row(Reason::Stopped, {}, u"⏹ Yayın durduruldu."_qs);
        row(Reason::NoAnswer, {},
            u"❌ Alıcı yayına yanıt vermedi. Alıcının açık olduğunu kontrol edin."_qs);
        row(Reason::NoLink, {},
            u"❌ Görüntü bağlantısı kurulamadı: ağ, alıcıyla doğrudan bağlantıyı (UDP) engelliyor "
            "olabilir."_qs);
        row(Reason::BadPin, {}, u"❌ PIN kodu hatalı!"_qs);
        row(Reason::BadToken, {},
            u"❌ Kayıtlı cihaz süresi doldu. Lütfen PIN ile tekrar bağlanın."_qs);
        row(Reason::RoomFull, {}, u"❌ Oda dolu (en fazla 4 kaynak)."_qs);
        row(Reason::RateLimited, {}, u"❌ Çok fazla hatalı deneme! Lütfen 1 dakika bekleyin."_qs);
        row(Reason::ReceiverGone, {}, u"❌ Alıcı kapandı."_qs);
        row(Reason::PinMismatch, {},
            u"❌ PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin."_qs);
        row(Reason::ReceiverChanged, {},
            u"❌ Alıcının kimliği değişti: PIN ile yeniden eşleştirin"_qs);
        row(Reason::ReceiverUnverified, {},
            u"❌ Alıcı kimliğini kanıtlayamadı; bağlantı kesildi."_qs);
        row(Reason::VersionMismatch, {},
            u"❌ Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin."_qs);
        row(Reason::Unreachable, {},
            u"❌ Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu kontrol edin."_qs);
        row(Reason::OfferRefused, {}, u"❌ Alıcı yayını açamadı; paylaşım durduruldu."_qs);
        row(Reason::UnknownError, {}, u"❌ Bilinmeyen hata"_qs);
        row(Reason::OtherError, QString(90, u'x'), u"❌ "_qs + QString(80, u'x'));
        row(Reason::CaptureCancelled, {}, u"❌ Ekran seçilmedi: paylaşım başlatılmadı."_qs);
        row(Reason::CaptureUnavailable, {},
            u"❌ Bu masaüstünde ekran paylaşımı kullanılamıyor (PipeWire ve ekran paylaşımı "
            "portalı gerekli)."_qs);
        row(Reason::CaptureFailed, u"no X"_qs, u"Ekran yakalama hatası: no X"_qs);
        QTest::newRow("CaptureFailed, no words")
            << Reason::CaptureFailed << QString() << u"Ekran yakalama hatası: bilinmeyen hata"_qs;
        // Words that carry a place marker of their own are shown as they are.
        row(Reason::MediaStopped, u"the %1 encoder stopped"_qs,
            u"❌ Yayın kesildi: the %1 encoder stopped"_qs);
    }
    void statusTexts()
    {
        QFETCH(Reason, reason);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QCOMPARE(SenderViewState::statusText(reason, detail), text);
    }

    // The road of one share, with the user's choices made before the press reaching the capture;
    // then stop, and a second share by one click with the token the first one saved.
    // Live is what the receiver sees: a share whose offer goes unanswered, or whose link never
    // stands (UDP blocked between the two), ends within its deadline with a text that says which,
    // instead of showing itself live for ever; and the receiver's tile says so first.
    void shareWithoutALinkEndsInTime_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("no answer") << false << Reason::NoAnswer;
        QTest::newRow("answered, link never stands") << true << Reason::NoLink;
    }

    void shareWithoutALinkEndsInTime()
    {
        QFETCH(bool, answered);
        QFETCH(Reason, reason);
        senderEngine->connectsOnAnswer = false;
        receiverEngine->connectsOnAnswer = false;
        receiverEngine->holdConnections = !answered; // its answer is never made
        auto r = receiver();
        QVERIFY(r);
        auto set = settings();
        set.answerDeadline = 600ms;
        set.connectDeadline = 600ms;
        SenderViewState s(set);
        QSignalSpy loaded(&s, &SenderViewState::sourcesLoaded);
        s.start();
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
        QSignalSpy states(&s, &SenderViewState::sharingChanged);
        s.setAddress(endpoint(*r));
        s.setPin(r->pin());
        s.startSharing();
        QTRY_COMPARE_WITH_TIMEOUT(s.reason(), std::optional(Reason::Linking), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s.reason(), std::optional(reason), 10000);
        QVERIFY(s.failed());
        QVERIFY(!s.sharing());
        QVERIFY(states.isEmpty()); // never shown as live
        QVERIFY(!s.client());
        // Its connection is released and the receiver hears it leave.
        QTRY_VERIFY(senderEngine->lastPeerConnection->closed);
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 0, 5000);
        // The receiver's offer handling still waits for its connection: let it finish while the
        // engine exists, or its coroutines would stay suspended for good (a leak under LSan).
        receiverEngine->gate.open();
        QTRY_COMPARE(receiverEngine->pendingConnections, 0);
    }

    // A receiver that cannot answer the offer says so, and the sender ends with that text at
    // once instead of waiting for an answer that will not come.
    void refusedOfferEndsTheShare()
    {
        receiverEngine->failing.insert(u"createAnswer"_qs);
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        s->setAddress(endpoint(*r));
        s->setPin(r->pin());
        s->startSharing();
        QTRY_COMPARE_WITH_TIMEOUT(s->reason(), std::optional(Reason::OfferRefused), 10000);
        QVERIFY(!s->sharing());
        QTRY_VERIFY(senderEngine->lastPeerConnection->closed);
        QCOMPARE(r->tiles()->rowCount(), 0);
    }

    void pinShareThenOneClick()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        QVERIFY(s->trustStore());
        QStringList statuses;
        connect(s.get(), &SenderViewState::statusChanged, s.get(),
                [&] { statuses << s->status(); });

        s->setAddress(u" "_qs + endpoint(*r) + u" "_qs);
        s->setPin(r->pin());
        s->setName(u"  Ofis PC  "_qs);
        s->setFps(60);
        s->setShareMicrophone(true);
        s->setShareSystemAudio(false);
        s->setSelectedSourceId(u"screen:B"_qs);
        QVERIFY(startAndSettle(*s));
        QVERIFY2(s->sharing(), qPrintable(s->status()));
        QCOMPARE(statuses, QStringList({connecting, u"Doğrulanıyor..."_qs,
                                        u"Eşleşti! Ekran yakalanıyor..."_qs, linking, live}));
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000);
        QCOMPARE(r->tiles()->data(r->tiles()->index(0), Qt::DisplayRole).toString().isEmpty(),
                 false);

        const QStringList display = senderCalls(u"getDisplayMedia"_qs);
        QCOMPARE(display.size(), 1);
        // The screen's own sound is the system sound, which is off.
        QVERIFY2(display[0].contains(uR"("audio":false)"_qs), qPrintable(display[0]));
        QVERIFY2(display[0].contains(uR"("exact":"screen:B")"_qs), qPrintable(display[0]));
        QVERIFY2(display[0].contains(uR"("frameRate":60)"_qs), qPrintable(display[0]));
        // The microphone only: one sound capture, the one with echo cancellation.
        const QStringList sound = senderCalls(u"getUserMedia"_qs);
        QCOMPARE(sound.size(), 1);
        QVERIFY2(sound[0].contains(u"googEchoCancellation"_qs), qPrintable(sound[0]));
        QCOMPARE(senderEngine->soundSources, QStringList{u"microphone"_qs});
        QVERIFY(s->hasMicrophone()); // the live microphone switch has a track to act on

        // The token is kept under the trimmed address; the form offers one click from now on.
        QVERIFY(s->trustStore()->getToken(endpoint(*r)).has_value());
        QVERIFY(s->trusted());

        // Live switches: the microphone twice.
        s->toggleMicrophone();
        QVERIFY(s->micMuted());
        s->toggleMicrophone();
        QVERIFY(!s->micMuted());
        QCOMPARE(senderCalls(u"track.setEnabled mic"_qs).mid(1),
                 QStringList(
                     {u"track.setEnabled mic1-audio 0"_qs, u"track.setEnabled mic1-audio 1"_qs}));

        QPointer<SignalingClient> client = s->client();
        QPointer<SendingConnection> manager = s->manager();
        s->stopSharing();
        QVERIFY(!s->sharing() && !s->client() && !s->manager());
        QCOMPARE(s->status(), u"⏹ Yayın durduruldu."_qs);
        QCOMPARE(s->reason(), std::optional(Reason::Stopped));
        QVERIFY(!s->failed()); // the user's doing
        QTRY_VERIFY(client.isNull() && manager.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 0, 10000);

        // One click: no PIN typed, the token does it.
        s->setPin(QString());
        statuses.clear();
        s->startSharing();
        QCOMPARE(statuses.first(), u"🔒 Kayıtlı cihaz olarak bağlanılıyor..."_qs);
        QVERIFY(QTest::qWaitFor([&] { return s->sharing() || !s->client(); }, 15000));
        QVERIFY2(s->sharing(), qPrintable(s->status()));
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000);

        // Leaving the tab ends the share.
        s.reset();
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 0, 10000);
    }

    void badTokenRemovesTheToken()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        s->trustStore()->saveToken(endpoint(*r), u"tok-00000000deadbeef"_qs);
        s->setAddress(endpoint(*r));
        QVERIFY(s->trusted());
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->reason(), std::optional(Reason::BadToken));
        QVERIFY(!s->trustStore()->getToken(endpoint(*r)));
        QVERIFY(!s->trusted()); // the PIN field is back
        QVERIFY(!s->client() && !s->manager() && !s->sharing());
        QVERIFY(senderCalls(u"getDisplayMedia"_qs).isEmpty());
    }

    void refusalsAndFailures()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        // A wrong PIN.
        s->setAddress(endpoint(*r));
        s->setPin(r->pin() == u"000000"_qs ? u"111111"_qs : u"000000"_qs);
        QVERIFY(startAndSettle(*s));
        // The receiver's proof of the PIN fails first, on the sender's side.
        QCOMPARE(s->reason(), std::optional(Reason::PinMismatch));
        QVERIFY(s->failed());
        QVERIFY(!s->trustStore()->getToken(endpoint(*r)));

        // The receiver goes away while live.
        s->setPin(r->pin());
        QVERIFY(startAndSettle(*s));
        QVERIFY(s->sharing());
        r.reset();
        QTRY_COMPARE_WITH_TIMEOUT(s->reason(), std::optional(Reason::ReceiverGone), 10000);
        QVERIFY(!s->sharing() && !s->client());

        // Nobody listens: the client gives up after its retries.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        s->setAddress(u"127.0.0.1:"_qs + QString::number(port));
        s->setPin(u"123456"_qs);
        QVERIFY(startAndSettle(*s));
        QCOMPARE(s->reason(), std::optional(Reason::Unreachable));
        QCOMPARE(s->status(), u"❌ Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu "
                              u"kontrol edin."_qs);
    }

    void captureFailureEndsTheAttempt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("requests");
        // An ordinary failure tries the smaller requests first; the desktop's dialog answered
        // "nothing chosen", or a desktop without a sharing service, ends at once.
        QTest::newRow("fails") << u"failing"_qs << Reason::CaptureFailed << -1;
        QTest::newRow("nothing chosen") << u"cancelling"_qs << Reason::CaptureCancelled << 1;
        QTest::newRow("no sharing service") << u"unavailable"_qs << Reason::CaptureUnavailable << 1;
    }

    void captureFailureEndsTheAttempt()
    {
        QFETCH(QString, how);
        QFETCH(Reason, reason);
        QFETCH(int, requests);
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        QSet<QString> &set = how == u"failing"_qs      ? senderEngine->failing
                             : how == u"cancelling"_qs ? senderEngine->cancelling
                                                       : senderEngine->unavailable;
        set << u"getDisplayMedia"_qs;
        s->setAddress(endpoint(*r));
        s->setPin(r->pin());
        QVERIFY(startAndSettle(*s));
        QVERIFY2(s->reason() == reason, qPrintable(s->status()));
        QVERIFY(s->failed());
        QVERIFY(!s->sharing() && !s->client());
        const int asked = int(senderEngine->log.filter(u"getDisplayMedia"_qs).size());
        if (requests < 0)
            QVERIFY2(asked > 1, "an ordinary failure tries the smaller requests");
        else
            QCOMPARE(asked, requests);
    }

    // A second press while the first attempt still connects replaces it: one attempt alive.
    void repeatedStartReplacesTheAttempt()
    {
        // Accepts connections and never answers them: the attempt stays connecting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto s = std::make_unique<SenderViewState>(settings());
        s->setAddress(u"127.0.0.1:"_qs + QString::number(silent.serverPort()));
        s->setPin(u"123456"_qs);
        s->startSharing();
        QPointer<SignalingClient> first = s->client();
        QPointer<SendingConnection> firstManager = s->manager();
        QVERIFY(first && firstManager);
        s->startSharing();
        QVERIFY(s->client() && s->client() != first.data());
        QCOMPARE(s->status(), connecting);
        QTRY_VERIFY(first.isNull() && firstManager.isNull());
        QPointer<SignalingClient> second = s->client();
        s.reset();
        QTRY_VERIFY(second.isNull());
    }

    // Shares live through a relay that the test can cut; the receiver is `r`.
    bool liveThrough(SenderViewState &s, ReceiverViewState &r, TcpRelay &relay)
    {
        s.setAddress(relay.address());
        s.setPin(r.pin());
        return startAndSettle(s) && s.sharing();
    }

    // The signaling connection drops and comes back while the share is live (the relay stands
    // for the receiver's server going away and returning): the client pairs again on its own,
    // and the media that still flows is left alone: no second capture, no second connection.
    void signalingBlipLeavesTheMediaAlone()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        TcpRelay relay(r->server()->port());
        QVERIFY(liveThrough(*s, *r, relay));
        QPointer<SendingConnection> manager = s->manager();
        QPointer<SignalingClient> client = s->client();
        QSignalSpy paired(client.data(), &SignalingClient::paired);
        // The engine reports the media connection up, as a real one does once ICE connects.
        Q_EMIT manager->connectionStateChanged(u"connected"_qs);

        relay.cut();
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SignalingClient::State::Disconnected, 5000);
        QTest::qWait(300); // long enough for the client to report "connection-failed"
        QVERIFY(relay.restore());
        QTRY_COMPARE_WITH_TIMEOUT(paired.size(), 1, 10000);
        QTest::qWait(200); // a second capture, were one started, would be under way by now

        QCOMPARE(senderCalls(u"getDisplayMedia"_qs).size(), 1);
        QCOMPARE(senderCalls(u"createPeerConnection"_qs).size(), 1);
        QCOMPARE(senderCalls(u"createOffer"_qs).size(), 1);
        QVERIFY(s->sharing());
        QCOMPARE(s->status(), live);
        QCOMPARE(s->manager(), manager.data());
        QVERIFY(!manager->isDisposed());
    }

    // The media is lost while live (the link went down): the capture is released at once, the
    // screen says it is reconnecting, and when the receiver can be reached again the share comes
    // back on its own, with a fresh connection and the token it was given, keeping the user's
    // switches.
    void lostMediaResumesOnItsOwn()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        TcpRelay relay(r->server()->port());
        s->setShareMicrophone(true);
        QVERIFY(liveThrough(*s, *r, relay));
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000);
        s->toggleMicrophone(); // muted by the user: a resumed share must not open it again
        QStringList statuses;
        connect(s.get(), &SenderViewState::statusChanged, s.get(),
                [&] { statuses << s->status(); });
        QPointer<SendingConnection> lost = s->manager();

        relay.cut();
        Q_EMIT lost->connectionStateChanged(u"disconnected"_qs);
        Q_EMIT lost->mediaFailed(u"the connection stayed disconnected"_qs);
        QVERIFY(s->sharing() && s->reconnecting());
        QCOMPARE(s->reason(), std::optional(Reason::Reconnecting));
        QVERIFY(!s->hasMicrophone());
        QTRY_VERIFY(lost.isNull()); // the capture is released, not kept for later
        QVERIFY(senderEngine->log.contains(u"track.stop screen-video"_qs));
        QTest::qWait(500);
        QVERIFY(s->reconnecting());

        QVERIFY(relay.restore());
        QTRY_COMPARE_WITH_TIMEOUT(s->reason(), std::optional(Reason::Live), 10000);
        QVERIFY(s->sharing() && !s->reconnecting());
        QCOMPARE(statuses.first(), u"🔄 Yeniden bağlanılıyor…"_qs);
        QCOMPARE(statuses.last(), live);
        QCOMPARE(senderCalls(u"getDisplayMedia"_qs).size(), 2);
        QVERIFY(s->manager() && s->manager() != lost.data());
        // Logged in with the token the first pairing gave, not the PIN.
        QVERIFY(s->trustStore()->getToken(relay.address()).has_value());
        // The microphone of the fresh connection stays as the user left it.
        QVERIFY(s->micMuted());
        QCOMPARE(senderCalls(u"track.setEnabled mic"_qs).last(),
                 u"track.setEnabled mic4-audio 0"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000);
    }

    // The receiver's side of a resumed share: the sender comes back under a new sender id, and
    // its tile takes the place the old one had, with the volume and mute the user gave it.
    void returningSenderKeepsItsTile()
    {
        auto r = receiver();
        QVERIFY(r);
        auto a = sender();
        QVERIFY(a);
        a->setName(u"Ofis PC"_qs);
        TcpRelay relay(r->server()->port());
        QVERIFY(liveThrough(*a, *r, relay));
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000);
        auto b = std::make_unique<SenderViewState>(settings());
        b->setName(u"Salon PC"_qs);
        b->setAddress(endpoint(*r));
        b->setPin(r->pin());
        QVERIFY(startAndSettle(*b) && b->sharing());
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 2, 10000);
        const QStringList before = r->tiles()->senderIds();
        ActiveStreamTile *first = r->tiles()->tileAt(0);
        QVERIFY(waitFor(first->setVolume(0.5), 5s));
        QVERIFY(waitFor(first->toggleMute(), 5s));

        relay.cut();
        Q_EMIT a->manager()->connectionStateChanged(u"failed"_qs);
        Q_EMIT a->manager()->mediaFailed(u"the connection failed"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 1, 10000); // the receiver saw it leave
        QVERIFY(relay.restore());
        QTRY_COMPARE_WITH_TIMEOUT(a->status(), live, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 2, 10000);

        const QStringList after = r->tiles()->senderIds();
        QVERIFY(after[0] != before[0]); // a new sender id, in the old place
        QCOMPARE(after[1], before[1]);
        ActiveStreamTile *returned = r->tiles()->tileAt(0);
        QCOMPARE(returned->volume(), 0.5);
        QVERIFY(returned->muted());
        QVERIFY(!r->tiles()->tileAt(1)->muted());
    }

    // The receiver does not come back within the window: the share ends with the usual text.
    void lostMediaGivesUpAfterTheWindow()
    {
        auto r = receiver();
        QVERIFY(r);
        auto set = settings();
        set.resumeWindow = 1500ms;
        auto s = std::make_unique<SenderViewState>(set);
        TcpRelay relay(r->server()->port());
        QVERIFY(liveThrough(*s, *r, relay));
        relay.cut();
        Q_EMIT s->manager()->connectionStateChanged(u"failed"_qs);
        Q_EMIT s->manager()->mediaFailed(u"the connection failed"_qs);
        QVERIFY(s->reconnecting());
        QTRY_COMPARE_WITH_TIMEOUT(s->reason(), std::optional(Reason::Unreachable), 10000);
        QVERIFY(!s->sharing() && !s->reconnecting() && !s->client() && !s->manager());
    }

    // A pipeline that stopped (an encoder, a capture the desktop took back) is not a link that
    // may come back: the share ends at once, says so, and lets go of the capture.
    void stoppedPipelineEndsTheShare()
    {
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        s->setAddress(endpoint(*r));
        s->setPin(r->pin());
        QVERIFY(startAndSettle(*s) && s->sharing());
        QPointer<SendingConnection> manager = s->manager();
        Q_EMIT manager->connectionStateChanged(u"connected"_qs);
        Q_EMIT manager->mediaFailed(u"the video encoder stopped"_qs);
        QCOMPARE(s->reason(), std::optional(Reason::MediaStopped));
        QCOMPARE(s->status(), u"❌ Yayın kesildi: the video encoder stopped"_qs);
        QVERIFY(!s->sharing() && !s->client() && !s->manager());
        QTRY_VERIFY(manager.isNull());
        QVERIFY(senderEngine->log.contains(u"track.stop screen-video"_qs));
        QTest::qWait(200);
        QCOMPARE(senderCalls(u"getDisplayMedia"_qs).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(r->tiles()->rowCount(), 0, 10000);
    }

    // The microphone asked for cannot be opened: the share runs without it, the status line
    // says so, and there is no microphone switch.
    void microphoneThatCannotOpen_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<bool>("hasMicrophone");
        QTest::newRow("not asked") << false << true << Reason::Live << false;
        QTest::newRow("opens") << true << true << Reason::Live << true;
        QTest::newRow("refused") << true << false << Reason::LiveWithoutMicrophone << false;
    }
    void microphoneThatCannotOpen()
    {
        QFETCH(bool, asked);
        QFETCH(bool, opens);
        QFETCH(Reason, reason);
        QFETCH(bool, hasMicrophone);
        auto r = receiver();
        QVERIFY(r);
        auto s = sender();
        QVERIFY(s);
        if (!opens)
            senderEngine->failing << u"getUserMedia"_qs;
        s->setShareSystemAudio(false);
        s->setShareMicrophone(asked);
        s->setAddress(endpoint(*r));
        s->setPin(r->pin());
        QVERIFY(startAndSettle(*s) && s->sharing());
        QCOMPARE(s->reason(), std::optional(reason));
        QCOMPARE(s->hasMicrophone(), hasMicrophone);
    }

    void clockReadsTheWallClock()
    {
        QCOMPARE(SenderViewState::formatClock(QTime(9, 5, 3, 47)), u"09:05:03.047"_qs);
        QCOMPARE(SenderViewState::formatClock(QTime(23, 59, 59, 999)), u"23:59:59.999"_qs);
        auto set = settings();
        set.clock = [] { return QDateTime(QDate(2026, 12, 15), QTime(14, 3, 7, 5)); };
        SenderViewState s(set);
        QVERIFY(s.clockText().isEmpty());
        s.start();
        QTRY_COMPARE(s.clockText(), u"14:03:07.005"_qs);
    }

    void sourceListRules()
    {
        senderEngine->desktopSources = {screen(u"1"_qs, QString()),
                                        screen(u"screen:B"_qs, u"B"_qs)};
        auto s = sender();
        QVERIFY(s);
        const QVariantList listed = s->sources();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].toMap()[u"label"_qs].toString(), u"Ekran 1"_qs);
        // Numbered as the second-monitor guide speaks of them, the output's name beside.
        QCOMPARE(listed[1].toMap()[u"label"_qs].toString(), u"Ekran 2 — B"_qs);
        QCOMPARE(s->selectedSourceId(), u"1"_qs); // the first, with no earlier choice
        s->setSelectedSourceId(u"screen:B"_qs);
        QCOMPARE(s->selectedSourceIndex(), 1);

        // A refresh keeps the choice, even when that monitor is gone.
        senderEngine->desktopSources = {screen(u"screen:C"_qs, u"C"_qs)};
        QSignalSpy loaded(s.get(), &SenderViewState::sourcesLoaded);
        s->loadDesktopSources();
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(s->sources().size(), 1);
        QCOMPARE(s->selectedSourceId(), u"screen:B"_qs);
        QCOMPARE(s->selectedSourceIndex(), -1);

        // A failed listing leaves list and choice as they were.
        senderEngine->failing << u"getDesktopSources"_qs;
        s->loadDesktopSources();
        QTRY_COMPARE(loaded.size(), 2);
        QCOMPARE(s->sources().size(), 1);
        QCOMPARE(s->selectedSourceId(), u"screen:B"_qs);

        // No monitor listed: nothing chosen, and the capture names none.
        senderEngine = std::make_unique<ScreenTestEngine>();
        auto empty = sender();
        QVERIFY(empty);
        QVERIFY(empty->sources().isEmpty());
        QVERIFY(!empty->selectedSource());
    }

    // Receivers heard on the LAN become cards; a click fills the address and finds the token.
    void discoveredReceivers()
    {
        auto s = sender();
        QVERIFY(s);
        QAbstractItemModelTester tester(s->devices(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QUdpSocket beacon;
        const auto send = [&](const char *id) {
            beacon.writeDatagram(DiscoveryService::beacon(QString::fromLatin1(id)),
                                 QHostAddress::LocalHost, s->discovery()->listeningPort());
        };
        QTRY_VERIFY(s->discovery()->isListening());
        send("tv-1");
        QTRY_COMPARE(s->devices()->rowCount(), 1);
        const QModelIndex row = s->devices()->index(0);
        QCOMPARE(row.data(DiscoveredDevicesModel::EndpointRole).toString(), u"127.0.0.1:8788"_qs);
        QCOMPARE(row.data(DiscoveredDevicesModel::NameRole).toString(), u"Glimmora-TV"_qs);
        QCOMPARE(row.data(DiscoveredDevicesModel::RoleRole).toString(), u"receiver"_qs);
        QVERIFY(!row.data(DiscoveredDevicesModel::TrustedRole).toBool());
        QVERIFY(!row.data(DiscoveredDevicesModel::SelectedRole).toBool());

        s->selectDevice(0);
        QCOMPARE(s->address(), u"127.0.0.1:8788"_qs);
        QVERIFY(row.data(DiscoveredDevicesModel::SelectedRole).toBool());
        QVERIFY(!s->trusted());
        QVERIFY(s->status().isEmpty());

        // With a stored token: the trusted mark, the greeting, and the one-click form.
        s->trustStore()->saveToken(u"127.0.0.1:8788"_qs, u"tok-0123456789abcdef"_qs);
        s->setAddress(u"elsewhere"_qs);
        QVERIFY(!s->trusted());
        s->selectDevice(0);
        QVERIFY(s->trusted());
        QVERIFY(row.data(DiscoveredDevicesModel::TrustedRole).toBool());
        QCOMPARE(s->status(),
                 u"🔒 Bu cihazla önceden eşleşildi. PIN girmeden bağlanabilirsiniz!"_qs);
        // Every edit asks again.
        s->setAddress(u"127.0.0.1:878"_qs);
        QVERIFY(!s->trusted());
        QVERIFY(!row.data(DiscoveredDevicesModel::SelectedRole).toBool());
        s->setAddress(u"127.0.0.1:8788 "_qs);
        QVERIFY(s->trusted());
        QVERIFY(row.data(DiscoveredDevicesModel::SelectedRole).toBool());

        send("tv-2");
        QTRY_COMPARE(s->devices()->rowCount(), 2);
    }
};

QTEST_GUILESS_MAIN(SenderViewTest)
#include "tst_sender_view.moc"
