// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "pairing_run.h"

#include "core/protocol/pairing_v2.h"
#include "event_wait.h"
#include "core/protocol/pin_proof.h"
#include "core/protocol/spake2.h"
#include "core/protocol/signal_message.h"

#include <QSslError>
#include <QUrl>
#include <QWebSocket>
#include <deque>

using glimmora::Json;

namespace {

// A session description of the size and shape a screen-sharing sender offers (one video and one
// audio section), so that relaying costs what it costs in use.
const std::string &sampleOffer()
{
    // The text is built on the first call only, and every later call returns the same string by
    // reference, so offers and answers add no build cost while messages are being timed.
    static const std::string sdp = [] {
        std::string text = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                           "a=group:BUNDLE 0 1\r\na=msid-semantic: WMS stream\r\n";
        // media and payloadTypes are indexed together: entry 0 is the video section with four
        // payload types, entry 1 the audio section with one.
        const char *media[] = {"video 9 UDP/TLS/RTP/SAVPF 96 97 98 99",
                               "audio 9 UDP/TLS/RTP/SAVPF 111"};
        const std::vector<std::vector<int>> payloadTypes = {{96, 97, 98, 99}, {111}};
        // Each pass appends one m= section whose a=mid is the loop index, matching the "0 1"
        // listed in the BUNDLE group.
        for (int mid = 0; mid < 2; ++mid) {
            text += std::string("m=") + media[mid] +
                    "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
                    "a=ice-ufrag:Hk3f\r\na=ice-pwd:4Jq0nB8tYv2kLr6sXw1zPa9m\r\n"
                    "a=ice-options:trickle\r\n"
                    "a=fingerprint:sha-256 9B:1C:3E:77:A0:45:D2:6F:10:8B:C4:E9:5A:23:F7:0D:66:"
                    "B1:2C:98:4E:D5:03:AF:71:E8:5C:29:B6:0A:93:F4\r\n"
                    "a=setup:actpass\r\na=mid:" +
                    std::to_string(mid) + "\r\na=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
            for (const int pt : payloadTypes[std::size_t(mid)]) {
                const std::string p = std::to_string(pt);
                // Video payload types each get an rtpmap, three feedback lines and an fmtp line;
                // audio gets an rtpmap, one feedback line and an fmtp line, so the video section
                // is the bulk of the text.
                if (mid == 0)
                    text += "a=rtpmap:" + p + " H264/90000\r\na=rtcp-fb:" + p +
                            " nack\r\na=rtcp-fb:" + p + " nack pli\r\na=rtcp-fb:" + p +
                            " transport-cc\r\na=fmtp:" + p +
                            " level-asymmetry-allowed=1;packetization-mode=1;"
                            "profile-level-id=42e01f\r\n";
                else
                    text += "a=rtpmap:" + p + " opus/48000/2\r\na=rtcp-fb:" + p +
                            " transport-cc\r\na=fmtp:" + p + " minptime=10;useinbandfec=1\r\n";
            }
            // The SSRC is 1000 plus the section index: 1000 for video, 1001 for audio.
            text += "a=ssrc:" + std::to_string(1000 + mid) + " cname:Xk2mJ9qLw0Rr\r\n";
        }
        return text;
    }();
    return sdp;
}

// Foundation and port grow with the index: 0 gives port 50000 and 1 gives 50001. Receivers pass
// 100 + i, which gives ports from 50100 up, so the two directions' candidates differ. Every
// candidate names section "0" and line index 0.
Json sampleCandidate(int index)
{
    return {{"candidate", "candidate:" + std::to_string(842163049 + index) +
                              " 1 udp 2122260223 192.168.1.20 " + std::to_string(50000 + index) +
                              " typ host generation 0 ufrag Hk3f network-id 1"},
            {"sdpMid", "0"},
            {"sdpMLineIndex", 0}};
}

// One direction of one sender's link: the server relays in order, so the n-th message that
// arrives is the n-th that was sent.
using InFlight = std::deque<std::pair<QString, double>>;

} // namespace

// A receiver connection plus the turn-taking state of the senders dealt to it.
struct PairingRun::Receiver
{
    std::unique_ptr<QWebSocket> socket;
    QString pin;
    // Filled once by the constructor with indices into _senders.
    std::vector<int> queue; // its senders, in turn
    // Position in queue of the next sender to start; it only grows.
    std::size_t next = 0;
    // Senders started and not yet Done. _startNext keeps it at or below parallel, and _done lowers
    // it.
    int active = 0;
    // Entries are added on the sender side when "paired" arrives and erased on "left", so receiver
    // messages can be routed by their "from" id.
    std::map<QString, Sender *> paired; // by sender id
};

struct PairingRun::Sender
{
    // A sender is Waiting until started and Connecting until "paired". It is Paired during the
    // exchange, Leaving once it has closed, and Done once counted.
    enum class State { Waiting, Connecting, Paired, Leaving, Done };

    int index = 0;
    Receiver *receiver = nullptr;
    std::unique_ptr<QWebSocket> socket;
    State state = State::Waiting;
    QString id;
    QString failure;
    // The base for challengeMs and pairingMs.
    double openedAt = 0;
    // Offers and candidates sent towards the receiver and not yet seen there, each with its send
    // time; the front must match the next arrival.
    InFlight toReceiver;
    // The receiver's replies to this sender that have not yet arrived, kept the same way.
    InFlight toSender;
    int delivered = 0; // messages of this sender the receiver has had
    int received = 0;  // messages of the receiver this sender has had
    // Pairing version 2.
    QByteArray fingerprint;
    QString nonce;
    // Exists only from the version-2 "challenge" until the own confirmation is sent; its presence
    // is what lets a "pake" message through.
    std::unique_ptr<Spake2> spake;
};

PairingRun::PairingRun(Options options, QObject *parent) : QObject(parent), _options(options)
{
    // At least one receiver, so the modulo below never divides by zero.
    _options.receivers = std::max(1, _options.receivers);
    // One receiver's room has 4 places, so more than 4 in flight is never allowed.
    _options.parallel = std::clamp(_options.parallel, 1, 4);
    for (int i = 0; i < _options.receivers; ++i)
        _receivers.push_back(std::make_unique<Receiver>());
    // Senders are dealt round-robin. With 10 senders and 3 receivers, receiver 0 gets 0, 3, 6, 9,
    // receiver 1 gets 1, 4, 7 and receiver 2 gets 2, 5, 8.
    for (int i = 0; i < _options.senders; ++i) {
        auto sender = std::make_unique<Sender>();
        sender->index = i;
        sender->receiver = _receivers[std::size_t(i % _options.receivers)].get();
        sender->receiver->queue.push_back(i);
        _senders.push_back(std::move(sender));
    }
}

PairingRun::~PairingRun()
{
    // Each socket is disconnected from this object before abort(), so signals raised by the abort
    // reach no handler of a run being destroyed.
    for (auto &sender : _senders)
        if (sender->socket) {
            sender->socket->disconnect(this);
            sender->socket->abort();
        }
    for (auto &receiver : _receivers)
        if (receiver->socket) {
            receiver->socket->disconnect(this);
            receiver->socket->abort();
        }
}

bool PairingRun::connectReceivers(std::chrono::milliseconds timeout)
{
    for (auto &receiver : _receivers) {
        receiver->socket = std::make_unique<QWebSocket>();
        Receiver &r = *receiver;
        // Capturing r by reference holds because each Receiver lives behind a unique_ptr whose
        // address does not move.
        connect(r.socket.get(), &QWebSocket::textMessageReceived, this,
                [this, &r](const QString &text) { _onReceiverMessage(r, text); });
        // This stays connected for the whole run, not only for this wait, so a lost receiver at
        // any point stops run() too.
        connect(r.socket.get(), &QWebSocket::disconnected, this, [this] {
            if (_error.isEmpty())
                _error = QStringLiteral("a receiver connection was lost");
        });
        r.socket->open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(_options.port)));
    }
    // PINs are set by _onReceiverMessage on "pin"; the wait ends early on any recorded error.
    const bool ready = bench::waitUntil(
        [this] {
            return !_error.isEmpty() ||
                   std::all_of(_receivers.begin(), _receivers.end(),
                               [](const auto &receiver) { return !receiver->pin.isEmpty(); });
        },
        timeout);
    // An error recorded during the wait is kept in preference to the time-out message.
    if (!ready && _error.isEmpty())
        _error = QStringLiteral("the receivers did not get their PINs in time");
    return ready && _error.isEmpty();
}

bool PairingRun::run(std::chrono::milliseconds timeout)
{
    _startedAt = bench::nowMs();
    // Each receiver gets up to parallel calls. _startNext declines once the queue is used up, so 2
    // senders with parallel 4 start only 2.
    for (auto &receiver : _receivers)
        for (int i = 0; i < _options.parallel; ++i)
            _startNext(*receiver);
    // _finished also counts failed senders, so run() can return true while results().failures is
    // non-empty; only a receiver error or a time-out makes it false.
    const bool finished = bench::waitUntil(
        [this] { return !_error.isEmpty() || _finished == _options.senders; }, timeout);
    // Wall time is recorded even on a time-out.
    _results.wallMs = bench::nowMs() - _startedAt;
    if (!finished && _error.isEmpty())
        _error = QStringLiteral("timed out with %1 of %2 senders through")
                     .arg(_finished)
                     .arg(_options.senders);
    return finished && _error.isEmpty();
}

void PairingRun::_startNext(Receiver &receiver)
{
    if (receiver.next >= receiver.queue.size() || receiver.active >= _options.parallel)
        return;
    // The sender is claimed through next++ before its socket exists, so no signal can start it
    // twice.
    Sender &sender = *_senders[std::size_t(receiver.queue[receiver.next++])];
    ++receiver.active;
    sender.state = Sender::State::Connecting;
    sender.socket = std::make_unique<QWebSocket>();
    connect(sender.socket.get(), &QWebSocket::textMessageReceived, this,
            [this, &sender](const QString &text) { _onSenderMessage(sender, text); });
    // A disconnect in Leaving or Done is not a failure; a Leaving sender becomes Done only when
    // its receiver sees "left".
    connect(sender.socket.get(), &QWebSocket::disconnected, this, [this, &sender] {
        if (sender.state == Sender::State::Connecting)
            _fail(sender, QStringLiteral("closed before \"paired\""));
        else if (sender.state == Sender::State::Paired)
            _fail(sender, QStringLiteral("closed while paired"));
    });
    // A refused connection reports an error and may never report `disconnected`.
    connect(sender.socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, &sender] {
                // Once paired, errors are left to the disconnected handler.
                if (sender.state == Sender::State::Connecting)
                    _fail(sender,
                          QStringLiteral("connection error: ") + sender.socket->errorString());
            });
    const bool v2 = _options.pairingVersion == PairingV2::version;
    if (v2) {
        // Self-signed: the fingerprint goes into the run, as the application's sender does it.
        connect(sender.socket.get(), &QWebSocket::sslErrors, this,
                [&sender](const QList<QSslError> &errors) {
                    // The first error that carries a certificate supplies the SHA-256 fingerprint
                    // later fed into the receiver identity of SPAKE2. ignoreSslErrors then lets
                    // the handshake go on.
                    for (const QSslError &error : errors)
                        if (!error.certificate().isNull()) {
                            sender.fingerprint =
                                error.certificate().digest(QCryptographicHash::Sha256);
                            break;
                        }
                    sender.socket->ignoreSslErrors();
                });
    }
    sender.openedAt = bench::nowMs();
    sender.socket->open(QUrl(QStringLiteral("%1://127.0.0.1:%2/ws?role=sender&name=bench-%3%4")
                                 .arg(v2 ? u"wss" : u"ws")
                                 .arg(_options.port)
                                 .arg(sender.index)
                                 .arg(v2 ? u"&v=2" : u"")));
}

void PairingRun::_onSenderMessage(Sender &sender, const QString &text)
{
    const double now = bench::nowMs();
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return _fail(sender, QStringLiteral("unparseable message"));
    const QString &type = message->type();
    // Records type and time in toReceiver before sending, so the receiver side can match arrivals
    // in order. Only offer and ice go through it; pairing messages are not queued.
    const auto send = [&sender](const QString &sentType, const SignalMessage &out) {
        sender.toReceiver.emplace_back(sentType, bench::nowMs());
        sender.socket->sendTextMessage(out.toString());
    };

    // Checked before the version-1 challenge branch, so the pairing version alone picks the
    // handling.
    if (type == QLatin1String("challenge") && sender.state == Sender::State::Connecting &&
        _options.pairingVersion == PairingV2::version) {
        _results.challengeMs.push_back(now - sender.openedAt);
        sender.nonce = message->payloadText("nonce").value_or(QString());
        // The same sender name as in the URL and the receiver's PIN feed the key exchange. The
        // nonce from the challenge is the associated data, and the own share goes out as "pake".
        sender.spake = std::make_unique<Spake2>(
            Spake2::Role::A, PairingV2::pinScalar(sender.receiver->pin),
            PairingV2::senderIdentity(QStringLiteral("bench-%1").arg(sender.index)),
            PairingV2::receiverIdentity(sender.fingerprint), PairingV2::associatedData(sender.nonce));
        sender.socket->sendTextMessage(
            SignalMessage(QStringLiteral("pake"),
                          {.payload = Json{{"share", sender.spake->share().toHex().toStdString()}}})
                .toString());
    } else if (type == QLatin1String("pake") && sender.spake) {
        // Only the first entry of "shares" is read. A missing payload, shares list or key yields
        // an empty byte array, which is passed on unchanged.
        const Json &shares = message->payload() && message->payload()->is_object()
                                 ? message->payload()->value("shares", Json::array())
                                 : Json::array();
        const auto field = [&](const char *key) {
            return shares.empty() || !shares[0].contains(key)
                       ? QByteArray()
                       : QByteArray::fromHex(QByteArray::fromStdString(shares[0][key]));
        };
        // Short-circuit: the peer's confirmation is checked only after finish() accepted its
        // share.
        if (!sender.spake->finish(field("share")) ||
            !sender.spake->verifyPeerConfirmation(field("confirm")))
            return _fail(sender, QStringLiteral("the receiver's confirmation failed"));
        sender.socket->sendTextMessage(
            SignalMessage(QStringLiteral("confirm"),
                          {.payload = Json{{"confirm",
                                            sender.spake->confirmation().toHex().toStdString()}}})
                .toString());
        // Dropping the exchange makes a second "pake" fall through to the unexpected branch. The
        // state stays Connecting until "paired".
        sender.spake.reset();
    } else if (type == QLatin1String("challenge") && sender.state == Sender::State::Connecting) {
        _results.challengeMs.push_back(now - sender.openedAt);
        const QString salt = message->payloadText("salt").value_or(QString());
        // Version 1 answers the salt with a proof over the PIN, sent as "auth".
        const QString proof = PinProof::compute(sender.receiver->pin, salt);
        sender.socket->sendTextMessage(
            SignalMessage(QStringLiteral("auth"), {.payload = Json{{"proof", proof.toStdString()}}})
                .toString());
    } else if (type == QLatin1String("paired") && sender.state == Sender::State::Connecting) {
        _results.pairingMs.push_back(now - sender.openedAt);
        sender.state = Sender::State::Paired;
        sender.id = message->from().value_or(QString());
        // The server-given id is what receiver messages carry in "from", so this entry is what
        // routes them to this sender.
        sender.receiver->paired[sender.id] = &sender;
        send(QStringLiteral("offer"),
             SignalMessage(QStringLiteral("offer"),
                           {.payload = Json{{"sdp", sampleOffer()}, {"type", "offer"}}}));
        for (int i = 0; i < _options.iceCandidates; ++i)
            send(QStringLiteral("ice"),
                 SignalMessage(QStringLiteral("ice"), {.payload = sampleCandidate(i)}));
    } else if ((type == QLatin1String("answer") || type == QLatin1String("ice")) &&
               sender.state == Sender::State::Paired) {
        // The server relays in order, so anything other than the oldest outstanding reply type is
        // a failure.
        if (sender.toSender.empty() || sender.toSender.front().first != type)
            return _fail(sender, QStringLiteral("\"%1\" out of turn").arg(type));
        const double latency = now - sender.toSender.front().second;
        sender.toSender.pop_front();
        (type == QLatin1String("answer") ? _results.answerMs : _results.receiverIceMs)
            .push_back(latency);
        ++sender.received;
        _checkComplete(sender);
    } else if (type == QLatin1String("error")) {
        _fail(sender, QStringLiteral("error \"%1\"").arg(message->reason().value_or(QString())));
    } else {
        _fail(sender, QStringLiteral("unexpected \"%1\"").arg(type));
    }
}

void PairingRun::_onReceiverMessage(Receiver &receiver, const QString &text)
{
    const double now = bench::nowMs();
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;
    const QString &type = message->type();
    if (type == QLatin1String("pin")) {
        receiver.pin = message->pin().value_or(QString());
        return;
    }
    // The remaining types are all looked up by sender id.
    const QString from = message->from().value_or(QString());
    const auto found = receiver.paired.find(from);
    // Only a sender still in the map is finished here; erasing first keeps a repeated "left" from
    // counting it twice.
    if (type == QLatin1String("left")) {
        if (found != receiver.paired.end()) {
            Sender &sender = *found->second;
            receiver.paired.erase(found);
            _done(sender);
        }
        return;
    }
    if (type == QLatin1String("joined") || found == receiver.paired.end())
        return; // "joined" comes before the sender's "paired"; the sender does the timing
    Sender &sender = *found->second;
    // The receiver expects only "offer" and "ice", each matching the front of its sender's queue.
    if ((type != QLatin1String("offer") && type != QLatin1String("ice")) ||
        sender.toReceiver.empty() || sender.toReceiver.front().first != type)
        return _fail(sender, QStringLiteral("receiver got \"%1\" out of turn").arg(type));
    const double latency = now - sender.toReceiver.front().second;
    sender.toReceiver.pop_front();
    (type == QLatin1String("offer") ? _results.offerMs : _results.senderIceMs).push_back(latency);
    ++sender.delivered;

    if (type == QLatin1String("offer")) {
        // Replies are queued in sender.toSender before sending, so the sender side can time and
        // order-check them.
        const auto reply = [&](const QString &replyType, Json payload) {
            sender.toSender.emplace_back(replyType, bench::nowMs());
            receiver.socket->sendTextMessage(
                SignalMessage(replyType, {.to = sender.id, .payload = std::move(payload)})
                    .toString());
        };
        reply(QStringLiteral("answer"), Json{{"sdp", sampleOffer()}, {"type", "answer"}});
        for (int i = 0; i < _options.iceCandidates; ++i)
            reply(QStringLiteral("ice"), sampleCandidate(100 + i));
    }
    // An offer alone cannot complete a round, but the final candidate can.
    _checkComplete(sender);
}

void PairingRun::_checkComplete(Sender &sender)
{
    // A round is the offer or answer plus the candidates: with 2 candidates, 3 messages each way.
    const int round = 1 + _options.iceCandidates;
    if (sender.state != Sender::State::Paired || sender.delivered < round ||
        sender.received < round)
        return;
    // Done: leave, and hand the place on once the receiver has seen "left".
    sender.state = Sender::State::Leaving;
    // The place is handed on later, by the receiver's "left" through _done.
    sender.socket->close();
}

void PairingRun::_fail(Sender &sender, const QString &what)
{
    // Only a sender's first failure is recorded and counted, and a Done sender is ignored.
    if (!sender.failure.isEmpty() || sender.state == Sender::State::Done)
        return;
    sender.failure = what;
    // Failures are counted by their exact text, so each differing message type gets its own entry.
    ++_results.failures[what];
    if (sender.state == Sender::State::Paired) {
        // It holds a place in the room until the receiver is told that it left.
        sender.state = Sender::State::Leaving;
        sender.socket->close();
        return;
    }
    // Only a Connecting socket is aborted. Waiting and Leaving senders go straight to _done.
    if (sender.state == Sender::State::Connecting)
        sender.socket->abort();
    _done(sender);
}

void PairingRun::_done(Sender &sender)
{
    // Repeat calls do nothing, so each sender adds once to _finished and frees its place once.
    if (sender.state == Sender::State::Done)
        return;
    sender.state = Sender::State::Done;
    if (sender.failure.isEmpty())
        ++_results.completed;
    ++_finished;
    --sender.receiver->active;
    // The only place a turn ends, so the next queued sender of the same receiver starts here.
    _startNext(*sender.receiver);
}
