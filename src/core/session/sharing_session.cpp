// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/session/sharing_session.h"

#include "core/session/session_log.h"
#include "core/webrtc/engine/webrtc_error.h"

#include <QHash>
#include <QTimer>

using glimmora::Json;

namespace {

// Ends what one connection made. Nobody waits for it: the manager is deleted once its connection
// is really down, and the client it sent through only after that.
QCoro::Task<> releaseDetached(QPointer<SignalingClient> client, QPointer<SendingConnection> manager)
{
    if (client)
        client->close();
    if (manager) {
        co_await manager->dispose();
        delete manager.data();
    }
    if (client)
        client->deleteLater();
}

bool sends(const QPointer<SendingConnection> &manager)
{
    return manager && !manager->isDisposed();
}

} // namespace

SharingSession::SharingSession(Request request, CaptureChoice choice, QObject *parent)
    : QObject(parent), _request(std::move(request)), _choice(std::move(choice)),
      _reason(_request.token ? Reason::ConnectingWithToken : Reason::Connecting)
{
    _resumeDeadline = new QTimer(this);
    _resumeDeadline->setSingleShot(true);
    _resumeDeadline->setInterval(_request.resumeWindow);
    connect(_resumeDeadline, &QTimer::timeout, this, [this] {
        if (_state == State::Reconnecting)
            _fail(Reason::Unreachable);
    });
    _linkDeadline = new QTimer(this);
    _linkDeadline->setSingleShot(true);
    connect(_linkDeadline, &QTimer::timeout, this,
            [this] { _linkNotMade(_answered ? Reason::NoLink : Reason::NoAnswer); });
}

SharingSession::~SharingSession()
{
    stop();
}

SharingSession::Reason SharingSession::reasonOfError(const QString &reason)
{
    static const QHash<QString, Reason> reasons = {
        {QStringLiteral("bad-pin"), Reason::BadPin},
        {QStringLiteral("bad-token"), Reason::BadToken},
        {QStringLiteral("room-full"), Reason::RoomFull},
        {QStringLiteral("rate-limited"), Reason::RateLimited},
        {QStringLiteral("receiver-gone"), Reason::ReceiverGone},
        {QStringLiteral("pin-mismatch"), Reason::PinMismatch},
        {QStringLiteral("receiver-changed"), Reason::ReceiverChanged},
        {QStringLiteral("receiver-unverified"), Reason::ReceiverUnverified},
        {QStringLiteral("version-mismatch"), Reason::VersionMismatch},
        {QStringLiteral("connection-failed"), Reason::Unreachable},
        {QStringLiteral("offer-refused"), Reason::OfferRefused},
    };
    // The client reports an error message that names no reason as "unknown".
    if (reason.isEmpty() || reason == QLatin1String("unknown"))
        return Reason::UnknownError;
    return reasons.value(reason, Reason::OtherError);
}

void SharingSession::start()
{
    if (_client || _state == State::Ended)
        return;
    _makeConnection(true);
    _captureAhead();
}

// Nothing is captured before the receiver answers (the capture only starts then), so the capture
// and the connection can be built while the receiver checks the PIN: that takes them off the wait
// for the first picture. Their offer waits in the manager until the pairing is done, and goes
// nowhere if it fails. Not where the desktop asks the user: its dialog is for a proven receiver.
void SharingSession::_captureAhead()
{
    rtc::Engine *engine = _request.engine ? _request.engine : rtc::Engine::instance();
    if (!engine || engine->displayMediaAsksUser())
        return;
    _manager->holdSignaling();
    _capture(_manager);
}

// Paired at last: the capture built ahead goes on if nothing was chosen otherwise meanwhile;
// else the connection is made again, with what is chosen now.
void SharingSession::_captureForPairing()
{
    if (_manager && _capturedBy == _manager) {
        if (_capturedWith == (_choice ? _choice() : CaptureRequest{})) {
            _manager->releaseSignaling();
            if (_captured)
                _finishCapture(); // else once the capture is done
            return;
        }
        _makeConnection(false);
    }
    _capture(_manager);
}

void SharingSession::stop()
{
    _resumeDeadline->stop();
    _linkDeadline->stop();
    _releaseAll();
    _state = State::Ended;
    _reason = Reason::Stopped;
    _detail.clear();
}

void SharingSession::_releaseAll()
{
    if (_client)
        disconnect(_client, nullptr, this, nullptr);
    if (_manager)
        disconnect(_manager, nullptr, this, nullptr);
    if (_client || _manager)
        releaseDetached(std::exchange(_client, nullptr), std::exchange(_manager, nullptr));
    _captured.reset();
    _setHasMicrophone(false);
}

// A fresh media connection, and with `freshClient` a fresh signaling client too, which logs in
// with the newest token the receiver gave (else with what the share started with).
void SharingSession::_makeConnection(bool freshClient)
{
    if (freshClient) {
        _releaseAll();
        // The stored entry as a whole when it belongs to the token: a version-2 one pins the
        // receiver's certificate. The application always speaks pairing version 2.
        ReceiverTrust trust;
        if (_request.token)
            trust = _request.trust.token == *_request.token ? _request.trust
                                                            : ReceiverTrust{*_request.token};
        auto *client = new SignalingClient(_request.name, _request.pin, _request.uri, trust);
        client->setTiming(_request.clientTiming);
        _client = client;
        connect(client, &SignalingClient::stateChanged, this, &SharingSession::_onClientState);
        connect(client, &SignalingClient::paired, this,
                [this](const QString &token, const QString &) { _onPaired(token); });
        connect(client, &SignalingClient::messageReceived, this,
                [this](const SignalMessage &message) { _onMessage(message); });
        connect(client, &SignalingClient::errorReceived, this, &SharingSession::_onError);
    } else {
        _releaseManager();
    }
    // Neither has a parent: they outlive the session until the connection is down.
    auto *manager = new SendingConnection(_request.engine);
    _manager = manager;
    _connectionState.clear();
    _answered = false;
    _liveReason.reset();
    _linkDeadline->stop();
    // What the connection has for the receiver goes through this connection's client (queued
    // there until the pairing, when the connection is not holding it itself).
    connect(manager, &SendingConnection::offerReady, this,
            [client = _client](const rtc::RTCSessionDescription &offer) {
                if (client)
                    client->send(
                        SignalMessage(MessageType::Offer,
                                      {.payload = MediaConnection::descriptionPayload(offer)}));
            });
    connect(manager, &SendingConnection::candidateReady, this,
            [client = _client](const rtc::RTCIceCandidate &candidate) {
                if (client)
                    client->send(
                        SignalMessage(MessageType::Ice,
                                      {.payload = MediaConnection::candidatePayload(candidate)}));
            });
    connect(manager, &SendingConnection::connectionStateChanged, this,
            [this, m = QPointer<SendingConnection>(manager)](const QString &state) {
                _onConnectionState(m, state);
            });
    connect(manager, &SendingConnection::mediaFailed, this,
            [this, m = QPointer<SendingConnection>(manager)](const QString &reason) {
                _onMediaFailed(m, reason);
            });
    if (freshClient)
        _client->open();
}

void SharingSession::_releaseManager()
{
    if (!_manager)
        return;
    disconnect(_manager, nullptr, this, nullptr);
    releaseDetached(nullptr, std::exchange(_manager, nullptr));
    _captured.reset();
    _setHasMicrophone(false);
}

void SharingSession::_onClientState(SignalingClient::State state)
{
    // Once live a dropped signaling connection changes nothing on screen: the media does not need
    // it, and the client reconnects on its own.
    if (_state != State::Connecting && _state != State::Authenticating)
        return;
    if (state == SignalingClient::State::Connecting)
        _set(State::Connecting, Reason::Connecting);
    else if (state == SignalingClient::State::Authenticating)
        _set(State::Authenticating, Reason::Authenticating);
}

void SharingSession::_onPaired(const QString &token)
{
    if (!token.isEmpty()) {
        // A resumed connection logs in with it: the PIN may have changed meanwhile.
        _request.token = token;
        ReceiverTrust trust = _client ? _client->receiverTrust() : ReceiverTrust{};
        if (trust.token != token)
            trust = ReceiverTrust{token};
        _request.trust = trust;
        Q_EMIT tokenIssued(trust);
    }
    switch (_state) {
    case State::Connecting:
    case State::Authenticating:
        _set(State::Capturing, Reason::Paired);
        _captureForPairing();
        return;
    case State::Reconnecting:
        if (_manager && _capturedBy != _manager)
            _capture(_manager);
        return;
    case State::Live:
        // The client re-paired after a signaling blip. Media that still flows is left alone: a
        // second capture would replace the running one without closing it. Media that is gone
        // is made afresh.
        if (!sends(_manager)) {
            _set(State::Reconnecting, Reason::Reconnecting);
            _makeConnection(false);
            _capture(_manager);
        }
        return;
    case State::Capturing: // the capture under way offers through this client
    case State::Ended:
        return;
    }
}

QCoro::Task<> SharingSession::_capture(QPointer<SendingConnection> manager)
{
    if (!manager)
        co_return;
    QPointer<SharingSession> self(this);
    _capturedBy = manager;
    _captured.reset();
    CaptureRequest choice = _choice ? _choice() : CaptureRequest{};
    _capturedWith = choice;
    // A share that starts again (resumed, or paired anew) makes its monitor the size the
    // receiver told the last time.
    if (!choice.screenSize.isValid())
        choice.screenSize = _receiverScreen;
    CaptureOutcome outcome;
    try {
        co_await manager->startScreenCapture(choice);
    } catch (const rtc::WebRtcError &e) {
        outcome.what = QString::fromUtf8(e.what());
        // The desktop's own answers end the attempt with a reason of their own: nothing was
        // chosen in its dialog (the user's choice, not a fault), or it has no screen sharing
        // service at all.
        outcome.failure = e.kind() == rtc::WebRtcError::Cancelled     ? Reason::CaptureCancelled
                          : e.kind() == rtc::WebRtcError::Unavailable ? Reason::CaptureUnavailable
                                                                      : Reason::CaptureFailed;
    } catch (const std::exception &e) {
        outcome.what = QString::fromUtf8(e.what());
        outcome.failure = Reason::CaptureFailed;
    }
    // The share ended, or this connection was replaced, meanwhile: its outcome is nobody's.
    if (!self || manager != _manager || _state == State::Ended)
        co_return;
    _captured = outcome;
    // One built ahead of the pairing waits for it.
    if (_state != State::Connecting && _state != State::Authenticating)
        _finishCapture();
}

void SharingSession::_finishCapture()
{
    const CaptureOutcome outcome = *std::exchange(_captured, std::nullopt);
    if (outcome.failure) {
        qCWarning(lcSession) << "Screen capture failed:" << outcome.what;
        _fail(*outcome.failure,
              outcome.failure == Reason::CaptureFailed ? outcome.what : QString());
        return;
    }
    SendingConnection *manager = _manager;
    // A resumed connection keeps what the user switched off.
    if (!_systemAudioEnabled)
        manager->setSystemAudioEnabled(false);
    if (!_microphoneEnabled)
        manager->setMicrophoneEnabled(false);
    const auto microphone = manager->microphoneStream();
    _setHasMicrophone(microphone && !microphone->getAudioTracks().empty());
    _liveReason = Reason::Live;
    if (_capturedWith.microphone && !_hasMicrophone) {
        qCWarning(lcSession) << "Sharing without the microphone:" << manager->microphoneError();
        _liveReason = Reason::LiveWithoutMicrophone;
    }
    _awaitLink();
}

void SharingSession::_awaitLink()
{
    if (_connectionState == QLatin1String("connected"))
        return _goLive();
    // Live is what the receiver sees; until then the screen says what is being waited for, and
    // a link that does not come in time ends the share instead of leaving it waiting for ever.
    if (_state == State::Capturing)
        _set(State::Capturing, Reason::Linking);
    _linkDeadline->start(_answered ? _request.connectDeadline : _request.answerDeadline);
}

void SharingSession::_goLive()
{
    _linkDeadline->stop();
    _resumeDeadline->stop();
    _set(State::Live, _liveReason.value_or(Reason::Live));
}

void SharingSession::_onConnectionState(QPointer<SendingConnection> manager, const QString &state)
{
    if (!manager || manager != _manager)
        return;
    _connectionState = state;
    // Live once the capture is done and the link stands, whichever comes last.
    if (state == QLatin1String("connected") && _capturedBy == _manager && !_captured &&
        (_state == State::Capturing || _state == State::Reconnecting) && _liveReason)
        _goLive();
}

void SharingSession::_linkNotMade(Reason reason)
{
    if (_state == State::Ended || _state == State::Live)
        return;
    qCWarning(lcSession) << "The media link to the receiver was not made:"
                         << (_answered ? "no connection" : "no answer") << "connection"
                         << _connectionState;
    // While resuming, the resume window decides when to give up: try a fresh connection.
    if (_state == State::Reconnecting)
        return _resume();
    _fail(reason);
}

namespace {

// The "screen" of an answer ({"width", "height"}, whole numbers); invalid when it has none or
// one of another shape.
QSize screenSizeOf(const glimmora::Json &answer)
{
    const auto screen = answer.find("screen");
    if (screen == answer.end() || !screen->is_object())
        return {};
    const auto width = screen->find("width");
    const auto height = screen->find("height");
    if (width == screen->end() || height == screen->end() || !width->is_number_integer() ||
        !height->is_number_integer())
        return {};
    const auto w = width->get<qint64>();
    const auto h = height->get<qint64>();
    if (w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15)
        return {};
    return QSize(int(w), int(h));
}

} // namespace

QCoro::Task<> SharingSession::_onMessage(SignalMessage message)
{
    const bool answer = message.messageType() == MessageType::Answer;
    if (!answer && message.messageType() != MessageType::Ice)
        co_return;
    if (!message.payload() || !message.payload()->is_object())
        co_return;
    QPointer<SendingConnection> manager = _manager;
    if (!sends(manager))
        co_return;
    QPointer<SharingSession> self(this);
    try {
        if (answer) {
            // The receiver's screen, where it says: a monitor made for the share takes its size
            // before the link stands, so that the first picture already fits the TV.
            if (const QSize screen = screenSizeOf(*message.payload()); screen.isValid()) {
                _receiverScreen = screen;
                Q_EMIT receiverScreenTold(screen);
                if (co_await manager->fitScreen(screen) && self)
                    Q_EMIT screenFitted(screen);
                if (!self || !sends(manager))
                    co_return;
            }
            co_await manager->handleAnswer(*message.payload());
        } else
            co_await manager->addCandidate(*message.payload());
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "Handling the receiver's" << message.type()
                             << "failed:" << e.what();
        co_return;
    }
    if (!answer || !self || manager != _manager || _answered)
        co_return;
    // The receiver answered: from now on it is the link that has to stand in time.
    _answered = true;
    if (_linkDeadline->isActive() && _connectionState != QLatin1String("connected"))
        _linkDeadline->start(_request.connectDeadline);
}

void SharingSession::_onError(const QString &reason)
{
    if (reason == QLatin1String("connection-failed")) {
        // The client keeps trying on its own. While resuming, the window decides when to give
        // up; while live, media that still flows needs no signaling at all.
        if (_state == State::Reconnecting)
            return;
        // An engine that reports no connection state leaves only the signaling to go by: the
        // receiver is taken as gone, as when it says so.
        if (_state == State::Live && _connectionState == QLatin1String("connected"))
            return;
        if (_state == State::Live && !_connectionState.isEmpty()) {
            _resume();
            return;
        }
    }
    if (reason == QLatin1String("bad-token"))
        Q_EMIT tokenRejected();
    else if (reason == QLatin1String("receiver-changed"))
        Q_EMIT receiverChanged();
    const Reason code = reasonOfError(reason);
    _fail(code, code == Reason::OtherError ? reason : QString());
}

void SharingSession::_onMediaFailed(QPointer<SendingConnection> manager, const QString &reason)
{
    if (!manager || manager != _manager || _state == State::Ended)
        return;
    qCWarning(lcSession) << "The media of the share failed:" << reason << "connection"
                         << _connectionState;
    // A link that went down may come back; a pipeline that stopped (an encoder, a capture the
    // desktop took back) will not, and asking the desktop again is the user's call.
    const bool linkLost = _connectionState == QLatin1String("failed") ||
                          _connectionState == QLatin1String("disconnected");
    if (linkLost && (_state == State::Live || _state == State::Reconnecting))
        _resume();
    else if (linkLost && _state == State::Capturing)
        // It never stood: the network, not the stream, is at fault. The share ends at its
        // deadline, which comes after the receiver's own, so that its screen says why first.
        qCInfo(lcSession) << "Waiting for the link's deadline";
    else
        _fail(Reason::MediaStopped, reason);
}

// The media is gone: release the capture at once, and try a fresh connection until the window
// closes.
void SharingSession::_resume()
{
    _set(State::Reconnecting, Reason::Reconnecting);
    if (!_resumeDeadline->isActive())
        _resumeDeadline->start();
    _makeConnection(true);
}

void SharingSession::_fail(Reason reason, const QString &detail)
{
    _resumeDeadline->stop();
    _linkDeadline->stop();
    _releaseAll();
    _set(State::Ended, reason, detail);
    Q_EMIT failed(reason);
}

void SharingSession::_set(State state, Reason reason, const QString &detail)
{
    const bool stateChanges = state != _state;
    const bool reasonChanges = reason != _reason || detail != _detail;
    _state = state;
    _reason = reason;
    _detail = detail;
    if (stateChanges)
        Q_EMIT stateChanged(state);
    if (reasonChanges)
        Q_EMIT reasonChanged(reason);
}

void SharingSession::_setHasMicrophone(bool has)
{
    if (has == _hasMicrophone)
        return;
    _hasMicrophone = has;
    Q_EMIT hasMicrophoneChanged();
}

void SharingSession::setSystemAudioEnabled(bool enabled)
{
    _systemAudioEnabled = enabled;
    if (sends(_manager))
        _manager->setSystemAudioEnabled(enabled);
}

void SharingSession::setMicrophoneEnabled(bool enabled)
{
    _microphoneEnabled = enabled;
    if (sends(_manager))
        _manager->setMicrophoneEnabled(enabled);
}
