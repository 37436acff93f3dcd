// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/session/receiver_session.h"

#include "core/protocol/signal_message.h"
#include "core/session/session_log.h"
#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/video_renderer.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_manager.h"

#include <QUrl>
#include <QWebSocket>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcSession, "glimmora.session")

namespace {

// A missing candidate text becomes an empty string. A missing sdpMid or sdpMLineIndex becomes JSON
// null rather than being left out.
Json receiverCandidateJson(const rtc::RTCIceCandidate &candidate)
{
    Json payload = Json::object();
    payload["candidate"] = candidate.candidate.value_or(QString()).toStdString();
    payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json(nullptr);
    payload["sdpMLineIndex"] =
        candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json(nullptr);
    return payload;
}

// A renderer and a receiving connection of one engine, nothing else.
class EngineStream : public ReceiverSession::Stream
{
public:
    // The manager is created without a parent and held shared, so dispose() can keep it alive
    // after this object is gone.
    explicit EngineStream(rtc::Engine *engine)
        : _renderer(engine->createVideoRenderer()),
          _manager(std::make_shared<WebRtcManager>(nullptr, engine))
    {}

    WebRtcManager *manager() const override { return _manager.get(); }
    rtc::VideoRenderer *renderer() const override { return _renderer.get(); }

    // The manager is shut down before the renderer is detached from its stream and shut down.
    QCoro::Task<> dispose() override
    {
        // Both stay alive here until they are down, whatever happens to this object meanwhile.
        std::shared_ptr<WebRtcManager> manager = std::exchange(_manager, nullptr);
        std::shared_ptr<rtc::VideoRenderer> renderer = _renderer;
        if (manager)
            co_await manager->dispose();
        if (renderer) {
            renderer->setSrcObject(nullptr);
            co_await renderer->dispose();
        }
    }

private:
    std::shared_ptr<rtc::VideoRenderer> _renderer;
    std::shared_ptr<WebRtcManager> _manager;
};

} // namespace

// The stream is assigned only when it differs from the current one, so repeated remote-stream
// callbacks for the same stream change nothing. A null stream, or a Stream without a renderer, is
// ignored.
void ReceiverSession::Stream::show(const rtc::MediaStreamPtr &stream)
{
    rtc::VideoRenderer *shownOn = renderer();
    if (shownOn && stream && shownOn->srcObject() != stream)
        shownOn->setSrcObject(stream);
}

// The sender id is not used. The engine is looked up when each offer arrives: with no engine
// given, rtc::Engine::instance() at that moment is used, and with neither available the factory
// returns null, which declines the offer.
ReceiverSession::StreamFactory ReceiverSession::engineStreams(rtc::Engine *engine)
{
    return [engine](const QString &) -> std::unique_ptr<Stream> {
        rtc::Engine *used = engine ? engine : rtc::Engine::instance();
        if (!used)
            return nullptr;
        return std::make_unique<EngineStream>(used);
    };
}

ReceiverSession::ReceiverSession(QObject *parent) : ReceiverSession(Settings(), parent) {}

// With no makeStream in the settings, engine-backed streams are used, so _settings.makeStream is
// always set after construction.
ReceiverSession::ReceiverSession(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings))
{
    if (!_settings.makeStream)
        _settings.makeStream = engineStreams(_settings.engine);
}

// The socket's signals are cut before it closes, so _onDisconnected cannot run on a session that
// is being destroyed. Each stream is disposed in its own detached task.
ReceiverSession::~ReceiverSession()
{
    if (_socket) {
        disconnect(_socket, nullptr, this, nullptr);
        _socket->close();
    }
    // Nobody is told any more: the owner is going away too, or has let go of the session.
    for (auto &[from, pending] : std::exchange(_pending, {}))
        _releaseDetached(std::move(pending.stream));
    for (Answered &answered : std::exchange(_answered, {}))
        _releaseDetached(std::move(answered.stream));
}

// A call while Connecting or Connected is ignored. After Idle or Closed, a new socket replaces the
// old one, and each handler checks _socket == socket so that events from an earlier socket change
// nothing.
void ReceiverSession::open(quint16 port)
{
    if (_state == State::Connecting || _state == State::Connected)
        return;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket = socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (_socket == socket)
            _setState(State::Connected, Reason::None);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                // Errors are only logged here. The state change comes from the disconnected
                // handler.
                if (_state != State::Connected)
                    qCWarning(lcSession).noquote()
                        << QStringLiteral("Receiver connection failed: ") + socket->errorString();
            });
    // The coroutine each message starts is not awaited. A later message can therefore be handled
    // while an earlier offer is still being answered, which is why pending offers carry attempt
    // numbers.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { handleMessage(text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (_socket == socket)
            _onDisconnected();
        // The socket is scheduled for deletion in every case, including when it is no longer the
        // current one.
        socket->deleteLater();
    });
    _setState(State::Connecting, Reason::None);
    // Always the loopback address over plain ws: the receiver talks to a server on this same
    // machine.
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(port)));
}

void ReceiverSession::_onDisconnected()
{
    // A disconnect after being Connected means the server ended the connection. A disconnect at
    // any other time means the server was never reached.
    const Reason reason =
        _state == State::Connected ? Reason::ServerClosed : Reason::ServerUnreachable;
    _socket = nullptr;
    _endAll(Reason::ConnectionEnded);
    _setState(State::Closed, reason);
}

// The socket's signals are cut first, so _onDisconnected does not run and the owner sees
// ClosedByOwner instead of ServerClosed.
QCoro::Task<> ReceiverSession::close()
{
    if (QWebSocket *socket = _socket.data()) {
        _socket = nullptr;
        disconnect(socket, nullptr, this, nullptr);
        socket->close();
        socket->deleteLater();
    }
    // The streams are taken out of their entries before _endAll, so they are disposed here and can
    // be awaited, rather than in detached tasks. A failure to release one stream is logged and
    // does not stop the rest.
    std::vector<std::unique_ptr<Stream>> streams;
    for (auto &[from, pending] : _pending)
        streams.push_back(std::move(pending.stream));
    for (Answered &answered : _answered)
        streams.push_back(std::move(answered.stream));
    _endAll(Reason::ConnectionEnded); // only tells: the streams are taken already
    // Only Connecting or Connected becomes Closed. A session that is already Idle or Closed emits
    // nothing.
    if (_state != State::Idle && _state != State::Closed)
        _setState(State::Closed, Reason::ClosedByOwner);
    for (std::unique_ptr<Stream> &stream : streams) {
        if (!stream)
            continue;
        try {
            co_await stream->dispose();
        } catch (const std::exception &e) {
            qCWarning(lcSession) << "Releasing a stream failed:" << e.what();
        }
    }
}

// Emits nothing when neither the state nor the reason changes. _closeReason keeps the reason only
// for Closed and is None in every other state.
void ReceiverSession::_setState(State state, Reason reason)
{
    if (_state == state && _closeReason == reason)
        return;
    _state = state;
    _closeReason = state == State::Closed ? reason : Reason::None;
    Q_EMIT stateChanged(state, reason);
}

// The ids are copied first because _dropPending erases entries from _pending. Answered streams are
// taken from the front one at a time, each followed by its own streamEnded signal.
void ReceiverSession::_endAll(Reason reason)
{
    const QStringList pending = [this] {
        QStringList ids;
        for (const auto &[from, entry] : _pending)
            ids << from;
        return ids;
    }();
    for (const QString &from : pending)
        _dropPending(from, reason);
    while (!_answered.empty())
        _releaseDetached(_takeAnswered(_answered.front().senderId, reason));
}

// When there is no socket or the session is not Connected, the message is dropped without notice.
void ReceiverSession::_send(const SignalMessage &message)
{
    if (_socket && _state == State::Connected)
        _socket->sendTextMessage(message.toString());
}

void ReceiverSession::regeneratePin()
{
    _send(SignalMessage(MessageType::Regen));
}

QStringList ReceiverSession::senders() const
{
    QStringList ids;
    for (const Answered &answered : _answered)
        ids << answered.senderId;
    return ids;
}

// Linear search over _answered. The returned index is the row reported in streamStarted.
int ReceiverSession::_row(const QString &senderId) const
{
    for (size_t i = 0; i < _answered.size(); ++i) {
        if (_answered[i].senderId == senderId)
            return int(i);
    }
    return -1;
}

ReceiverSession::Stream *ReceiverSession::stream(const QString &senderId) const
{
    const int row = _row(senderId);
    return row >= 0 ? _answered[size_t(row)].stream.get() : nullptr;
}

void ReceiverSession::dropStream(const QString &senderId)
{
    _releaseDetached(_takeAnswered(senderId, Reason::StreamDropped));
}

// senderId is taken by value because _endAll passes _answered.front().senderId, a reference that
// the erase below would leave dangling.
std::unique_ptr<ReceiverSession::Stream> ReceiverSession::_takeAnswered(QString senderId,
                                                                        Reason reason)
{
    const int row = _row(senderId);
    if (row < 0)
        return nullptr;
    std::unique_ptr<Stream> stream = std::move(_answered[size_t(row)].stream);
    _answered.erase(_answered.begin() + row);
    // Emitted after the erase, so handlers no longer find the stream. The stream returned to the
    // caller has not been disposed yet.
    Q_EMIT streamEnded(senderId, reason);
    return stream;
}

// The entry is erased before its stream is released and the signal is emitted, so the offer's
// coroutine sees current() as false.
void ReceiverSession::_dropPending(const QString &from, Reason reason)
{
    const auto found = _pending.find(from);
    if (found == _pending.end())
        return;
    std::unique_ptr<Stream> stream = std::move(found->second.stream);
    _pending.erase(found);
    // Its answer, still under way, stops at its next step.
    _releaseDetached(std::move(stream));
    Q_EMIT offerUnanswered(from, reason);
}

void ReceiverSession::_refuseOffer(const QString &from, Reason reason)
{
    // Otherwise the sender would wait for an answer that never comes; the server passes this on
    // to that sender alone, which then leaves and says why.
    _send(
        SignalMessage(MessageType::Error, {.to = from, .reason = QStringLiteral("offer-refused")}));
    Q_EMIT offerUnanswered(from, reason);
}

// The stream is moved into a coroutine that owns it. The coroutine starts at once and is not
// awaited, so the caller continues while dispose() runs. Errors are logged and not rethrown.
void ReceiverSession::_releaseDetached(std::unique_ptr<Stream> stream)
{
    if (!stream)
        return;
    [](std::unique_ptr<Stream> owned) -> QCoro::Task<> {
        try {
            co_await owned->dispose();
        } catch (const std::exception &e) {
            qCWarning(lcSession) << "Releasing a stream failed:" << e.what();
        }
    }(std::move(stream));
}

QCoro::Task<> ReceiverSession::handleMessage(QString text)
{
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        co_return;
    switch (message->messageType()) {
    case MessageType::Pin:
        // A pin message without a pin clears the stored one. Without a room id, the previous room
        // id is kept.
        _pin = message->pin().value_or(QString());
        if (message->roomId())
            _roomId = *message->roomId();
        Q_EMIT pinChanged(_pin);
        co_return;
    case MessageType::Joined:
    case MessageType::Offer:
    case MessageType::Ice:
    case MessageType::Left:
        break;
    default:
        co_return; // nothing else is the receiver's business
    }
    // The four sender messages all need a sender id, and one without it is ignored.
    if (!message->from())
        co_return;
    const QString from = *message->from();
    switch (message->messageType()) {
    case MessageType::Joined:
        // Without a key the sender is nobody we can recognise later.
        if (const auto key = message->payloadText("key"); key && !key->isEmpty())
            _senderKeys.insert(from, *key);
        Q_EMIT senderJoined(from, message->name().value_or(QString()));
        break;
    case MessageType::Offer:
        co_await _handleOffer(from, message->payload().value_or(Json()));
        break;
    case MessageType::Ice:
        co_await _handleCandidate(from, message->payload().value_or(Json()));
        break;
    case MessageType::Left:
        _handleLeft(from);
        break;
    default:
        break;
    }
}

// Registers the offer as pending under a new attempt number and has the stream's manager make an
// answer. It then moves the stream into the answered list, sends the answer and feeds in the
// candidates held meanwhile. Each await is followed by a check, because the session or this
// offer's entry may be gone by then.
QCoro::Task<> ReceiverSession::_handleOffer(QString from, Json payload)
{
    if (!payload.is_object()) {
        qCWarning(lcSession) << "Offer from" << from << "dropped: its payload is not an object";
        _refuseOffer(from, Reason::OfferMalformed);
        co_return;
    }
    // A new offer starts a new connection: the older offer's, and the candidates held for it,
    // are of no use.
    _dropPending(from, Reason::OfferReplaced);
    std::unique_ptr<Stream> made = _settings.makeStream(from);
    if (!made) {
        qCWarning(lcSession) << "Offer from" << from << "declined: no receiving end for it";
        _refuseOffer(from, Reason::OfferDeclined);
        co_return;
    }
    Stream *stream = made.get();
    // For example, with offers 1 and 2 from one sender, offer 2 drops offer 1's entry and gets
    // attempt 2. When offer 1's answer completes, current() is false and that coroutine stops
    // without touching anything.
    const quint64 attempt = ++_offerCounter;
    _pending[from] = Pending{attempt, std::move(made), {}};

    // Guards against the session being destroyed while the coroutine is suspended.
    QPointer<ReceiverSession> self(this);
    // Whether this offer is still the sender's latest: a "left", a newer offer or the end of the
    // connection released its stream, and nothing of it may be touched any more.
    auto current = [self, from, attempt] {
        if (!self)
            return false;
        const auto found = self->_pending.find(from);
        return found != self->_pending.end() && found->second.attempt == attempt;
    };
    rtc::RTCSessionDescription answer;
    try {
        if (rtc::VideoRenderer *renderer = stream->renderer()) {
            co_await renderer->initialize();
            if (!current())
                co_return;
        }
        WebRtcManager *manager = stream->manager();
        if (!manager)
            throw rtc::WebRtcError("the receiving end has no connection");
        // Named: g++ 12 mishandles temporaries made inside a co_await expression.
        WebRtcManager::CandidateCallback onCandidate = [self, from](
                                                           const rtc::RTCIceCandidate &candidate) {
            if (self)
                self->_send(SignalMessage(
                    MessageType::Ice, {.to = from, .payload = receiverCandidateJson(candidate)}));
        };
        // The remote stream is shown only while this Stream is still the sender's pending or
        // answered one, so a replaced stream never shows it.
        WebRtcManager::StreamCallback onRemoteStream = [self, from,
                                                        stream](const rtc::MediaStreamPtr &remote) {
            // The stream object is alive while the session holds it, under way or answered.
            if (!self)
                return;
            const auto pending = self->_pending.find(from);
            if ((pending != self->_pending.end() && pending->second.stream.get() == stream) ||
                self->stream(from) == stream)
                stream->show(remote);
        };
        answer = co_await manager->handleOffer(payload, onCandidate, onRemoteStream);
        // An empty SDP is treated as a failure and handled by the catch below.
        if (answer.sdp.isEmpty())
            throw rtc::WebRtcError("the engine made no answer");
    } catch (const std::exception &e) {
        // Only when this offer is still the sender's latest: one replaced by a newer offer, or
        // of a sender that left or of a connection that ended, is nobody's to answer (and its
        // connection was ended on purpose).
        if (!current()) {
            qCDebug(lcSession) << "A dropped offer of" << from << "stopped:" << e.what();
            co_return;
        }
        qCWarning(lcSession) << "Offer from" << from << "failed:" << e.what();
        // current() held, so this entry is the one this offer created.
        _releaseDetached(std::move(_pending[from].stream));
        _pending.erase(from);
        _refuseOffer(from, Reason::OfferFailed);
        co_return;
    }
    if (!current())
        co_return;

    // The pending entry is moved out and erased here, so current() is false from now on. The loop
    // over held candidates below checks stream(from) instead.
    Pending done = std::move(_pending[from]);
    _pending.erase(from);
    int row = _row(from);
    if (row >= 0) {
        // The sender offered again: the new stream takes the old one's slot.
        std::unique_ptr<Stream> replaced =
            std::exchange(_answered[size_t(row)].stream, std::move(done.stream));
        _releaseDetached(std::move(replaced));
    } else {
        row = int(_answered.size());
        // A sender that left within returnWindow and is recognised by its join key gets its old
        // sound back. It also regains its old row if that row still exists, otherwise it goes
        // last: with one stream answered and an old row of 2, row stays 1. A sender without a key
        // only triggers the pruning of expired records.
        if (const auto returning = _takeDeparted(_senderKeys.value(from))) {
            stream->setSound(returning->sound);
            if (returning->row >= 0 && returning->row <= row)
                row = returning->row;
        }
        _answered.insert(_answered.begin() + row, Answered{from, std::move(done.stream)});
    }

    Json description = Json::object();
    description["sdp"] = answer.sdp.toStdString();
    description["type"] = answer.type.toStdString();
    // A sender that makes a monitor for this screen sizes it to match; one that does not reads
    // past the field.
    if (_screenSize.isValid() && !_screenSize.isEmpty())
        description["screen"] = {{"width", _screenSize.width()}, {"height", _screenSize.height()}};
    _send(SignalMessage(MessageType::Answer, {.to = from, .payload = description}));
    // row is the index at which the stream now sits in _answered.
    Q_EMIT streamStarted(from, row);

    // What arrived while the answer was being made goes in now, in arrival order.
    for (const Json &candidate : done.heldCandidates) {
        // Stops once the session is gone, or the stream has been replaced, dropped or has lost its
        // manager.
        if (!self || self->stream(from) != stream || !stream->manager())
            break;
        try {
            co_await stream->manager()->addCandidate(candidate);
        } catch (const std::exception &e) {
            qCDebug(lcSession) << "A held candidate of" << from << "was refused:" << e.what();
        }
    }
}

// At most maxHeldCandidates are held per pending offer, and any beyond that are dropped without
// notice. _heldCandidateCount counts every candidate held.
QCoro::Task<> ReceiverSession::_handleCandidate(QString from, Json payload)
{
    // An offer under way is the sender's newest connection: its candidates are for that one.
    if (const auto pending = _pending.find(from); pending != _pending.end()) {
        QList<Json> &held = pending->second.heldCandidates;
        if (held.size() < _settings.maxHeldCandidates) {
            held << payload;
            ++_heldCandidateCount;
        }
        co_return;
    }
    Stream *stream = this->stream(from);
    // A non-object payload is ignored here.
    if (!stream || !stream->manager() || !payload.is_object())
        co_return; // nobody is waiting for it
    try {
        co_await stream->manager()->addCandidate(payload);
    } catch (const std::exception &e) {
        qCDebug(lcSession) << "A candidate of" << from << "was refused:" << e.what();
    }
}

// The key is removed even when the sender has no answered stream. With a key, its row and sound
// are remembered for returnWindow, replacing any older record with the same key.
void ReceiverSession::_handleLeft(const QString &from)
{
    _dropPending(from, Reason::SenderLeft);
    const QString key = _senderKeys.take(from);
    const int row = _row(from);
    if (row < 0)
        return;
    const Sound sound = _answered[size_t(row)].stream->sound();
    if (!key.isEmpty()) {
        _departed.removeIf([&](const Departed &d) { return d.key == key; });
        _departed.append({key, row, sound, QDeadlineTimer(_settings.returnWindow)});
    }
    _releaseDetached(_takeAnswered(from, Reason::SenderLeft));
}

// Expired records are pruned on every call, even when the key is empty. A matching record is
// removed when it is returned, so it can be used only once.
std::optional<ReceiverSession::Departed> ReceiverSession::_takeDeparted(const QString &key)
{
    _departed.removeIf([](const Departed &d) { return d.until.hasExpired(); });
    if (key.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < _departed.size(); ++i) {
        if (_departed[i].key == key)
            return _departed.takeAt(i);
    }
    return std::nullopt;
}
