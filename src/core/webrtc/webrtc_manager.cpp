// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/webrtc_manager.h"

#include "core/client/signaling_client.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"
#include "core/webrtc/webrtc_manager_p.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <utility>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcWebRtc, "glimmora.webrtc")

using namespace rtc;
using webrtc_detail::disposedMeanwhile;
using webrtc_detail::live;
using webrtc_detail::release;

namespace {

// A member that must be text when present; null counts as absent, as a browser writes it.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw WebRtcError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<int> optionalInt(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw WebRtcError(std::string("\"") + key + "\" is not an integer");
    const auto value = it->get<long long>();
    if (value < 0 || value > std::numeric_limits<int>::max())
        throw WebRtcError(std::string("\"") + key + "\" is out of range");
    return int(value);
}

const Json &requireObject(const Json &payload, const char *what)
{
    if (!payload.is_object())
        throw WebRtcError(std::string(what) + " payload is not an object");
    return payload;
}

RTCSessionDescription descriptionFrom(const Json &payload, const char *what)
{
    requireObject(payload, what);
    auto sdp = optionalText(payload, "sdp");
    auto type = optionalText(payload, "type");
    return {sdp.value_or(QString()), type.value_or(QString())};
}

// What the three remote handlers of one handleOffer() share.
struct RemoteState
{
    QPointer<WebRtcManager> owner;
    MediaStreamPtr current;
};

void enableAudio(const MediaStreamPtr &stream)
{
    for (const auto &track : stream->getAudioTracks())
        track->setEnabled(true);
}

// The caller's callbacks run inside the engine's event deliveries: whatever they throw must not
// unwind into the event loop.
template <typename Callback, typename Arg> void deliver(const Callback &callback, const Arg &arg)
{
    if (!callback)
        return;
    try {
        callback(arg);
    } catch (const std::exception &e) {
        qCWarning(lcWebRtc) << "A media connection callback failed:" << e.what();
    }
}

// Runs for each remote track, detached: it may interleave with handleOffer() and with itself.
// Once the manager is disposed or gone, the stream is no longer handed on.
QCoro::Task<> handleRemoteTrack(Engine *engine, std::shared_ptr<RemoteState> state,
                                WebRtcManager::StreamCallback onRemoteStream, RTCTrackEvent event)
{
    try {
        event.track->setEnabled(true);
        MediaStreamPtr stream;
        if (!event.streams.empty()) {
            stream = event.streams.front();
            state->current = stream;
        } else if (state->current) {
            stream = state->current;
        } else {
            const QString label = QStringLiteral("remote_stream_") +
                                  QString::number(QDateTime::currentMSecsSinceEpoch());
            stream = co_await engine->createLocalMediaStream(label);
            if (!live(state->owner))
                co_return;
            // Another track may have made one meanwhile: both join the same stream.
            if (state->current)
                stream = state->current;
            else
                state->current = stream;
        }
        if (!stream->getTrackById(event.track->id())) {
            try {
                co_await stream->addTrack(event.track);
            } catch (const std::exception &e) {
                qCDebug(lcWebRtc) << "Adding a remote track to its stream failed:" << e.what();
            }
            if (!live(state->owner))
                co_return;
        }
        enableAudio(stream);
        deliver(onRemoteStream, stream);
    } catch (const std::exception &e) {
        qCWarning(lcWebRtc) << "Remote track handling failed:" << e.what();
    }
}

// Waits for an operation on the connection. A failure that comes from dispose() closing the
// connection meanwhile is no fault of the caller's and is not passed on.
QCoro::Task<> unlessDisposed(QPointer<WebRtcManager> self, QCoro::Task<> operation)
{
    try {
        co_await std::move(operation);
    } catch (const WebRtcError &e) {
        if (live(self))
            throw;
        qCDebug(lcWebRtc) << "An operation ended with the connection's disposal:" << e.what();
    }
}

} // namespace

QCoro::Task<> webrtc_detail::release(std::vector<MediaStreamPtr> streams, RTCPeerConnectionPtr pc)
{
    try {
        for (const auto &stream : streams) {
            if (!stream)
                continue;
            for (const auto &track : stream->getTracks())
                track->stop(); // not awaited: a capture may take a while to let go
            co_await stream->dispose();
        }
        if (pc) {
            co_await pc->close();
            co_await pc->dispose();
        }
    } catch (const std::exception &e) {
        qCDebug(lcWebRtc) << "Disposing the media connection failed:" << e.what();
    }
}

WebRtcManager::WebRtcManager(SignalingClient *signalingClient, Engine *engine, QObject *parent)
    : QObject(parent), _signalingClient(signalingClient), _engine(engine)
{}

SignalingClient *WebRtcManager::signalingClient() const
{
    return _signalingClient;
}

WebRtcManager::~WebRtcManager()
{
    // Dropped without dispose(): nothing may keep running on the connection's behalf.
    if (!_disposed &&
        (_peerConnection || _displayStream || _systemAudioStream || _microphoneStream))
        release({_displayStream, _systemAudioStream, _microphoneStream}, _peerConnection);
}

Engine &WebRtcManager::engine() const
{
    Engine *engine = _engine ? _engine : Engine::instance();
    if (!engine)
        throw WebRtcError("the media engine has not been initialised");
    return *engine;
}

void WebRtcManager::_watchConnection(const RTCPeerConnectionPtr &pc)
{
    const QPointer<WebRtcManager> self(this);
    pc->onConnectionStateChange = [self](const QString &state) {
        if (!live(self))
            return;
        Q_EMIT self->connectionStateChanged(state);
        if (state == QLatin1String("failed")) {
            self->_fail(QStringLiteral("the media connection failed"));
        } else if (state == QLatin1String("disconnected")) {
            // A path may come back on its own (a cable plugged in again, a busy Wi-Fi): wait.
            if (!self->_disconnectedTimer) {
                self->_disconnectedTimer = new QTimer(self);
                self->_disconnectedTimer->setSingleShot(true);
                QObject::connect(self->_disconnectedTimer, &QTimer::timeout, self, [self] {
                    if (live(self))
                        self->_fail(QStringLiteral("the media connection was lost"));
                });
            }
            if (!self->_disconnectedTimer->isActive())
                self->_disconnectedTimer->start(self->_disconnectedTimeout);
        } else if (self->_disconnectedTimer) {
            self->_disconnectedTimer->stop();
        }
    };
    pc->onMediaError = [self](const QString &text) {
        if (live(self))
            self->_fail(QStringLiteral("the media stopped: ") + text);
    };
}

void WebRtcManager::_fail(const QString &reason)
{
    if (_disposed || std::exchange(_failed, true))
        return;
    if (_disconnectedTimer)
        _disconnectedTimer->stop();
    qCWarning(lcWebRtc).noquote() << QStringLiteral("Media failed: ") + reason;
    Q_EMIT mediaFailed(reason);
}

RTCConfiguration WebRtcManager::configuration(const QString &stunServer)
{
    RTCConfiguration config;
    if (!stunServer.isEmpty())
        config.iceServers.push_back({{stunServer}});
    config.sdpSemantics = QStringLiteral("unified-plan");
    return config;
}

QCoro::Task<RTCSessionDescription>
WebRtcManager::handleOffer(Json offer, CandidateCallback onCandidate, StreamCallback onRemoteStream)
{
    if (_disposed)
        throw WebRtcError("the media connection has been disposed");
    // After each wait: `this` may be gone or disposed, and then nothing of it may be touched.
    const QPointer<WebRtcManager> self(this);
    Engine *engine = &this->engine();
    auto pc = co_await engine->createPeerConnection(configuration(engine->options().stunServer),
                                                    Constraints::object());
    if (!live(self)) {
        // dispose() could not see this connection: it is ours to close.
        co_await release({}, pc);
        throw WebRtcError(disposedMeanwhile);
    }
    _peerConnection = pc;
    _watchConnection(pc);

    auto state = std::make_shared<RemoteState>();
    state->owner = self;
    pc->onIceCandidate = [self, onCandidate](const RTCIceCandidate &candidate) {
        if (live(self))
            deliver(onCandidate, candidate);
    };
    pc->onTrack = [engine, state, onRemoteStream](const RTCTrackEvent &event) {
        if (live(state->owner))
            handleRemoteTrack(engine, state, onRemoteStream, event);
    };
    pc->onAddStream = [state, onRemoteStream](const MediaStreamPtr &stream) {
        if (!live(state->owner))
            return;
        state->current = stream;
        enableAudio(stream);
        deliver(onRemoteStream, stream);
    };

    // From here the connection is in `_peerConnection`: dispose() or the destructor closes it.
    co_await pc->setRemoteDescription(descriptionFrom(offer, "offer"));
    if (!live(self))
        throw WebRtcError(disposedMeanwhile);
    Constraints constraints = {{"offerToReceiveAudio", 1}, {"offerToReceiveVideo", 1}};
    auto answer = co_await pc->createAnswer(constraints);
    if (!live(self))
        throw WebRtcError(disposedMeanwhile);
    co_await pc->setLocalDescription(answer);
    if (!live(self))
        throw WebRtcError(disposedMeanwhile);
    co_return answer;
}

QCoro::Task<> WebRtcManager::handleAnswer(Json answer)
{
    auto pc = _peerConnection;
    if (!pc || _disposed)
        co_return;
    // Our offer has not gone anywhere yet (the receiver is still proving itself): an answer now
    // comes from a peer that has no business answering, and applying it would start the capture.
    if (_holdingSignals)
        throw WebRtcError("an answer came before the offer was sent");
    co_await unlessDisposed(this, pc->setRemoteDescription(descriptionFrom(answer, "answer")));
}

QCoro::Task<> WebRtcManager::addCandidate(Json payload)
{
    auto pc = _peerConnection;
    if (!pc || _disposed)
        co_return;
    if (_holdingSignals)
        throw WebRtcError("a candidate came before the offer was sent");
    requireObject(payload, "candidate");
    RTCIceCandidate candidate;
    candidate.candidate = optionalText(payload, "candidate");
    candidate.sdpMid = optionalText(payload, "sdpMid");
    candidate.sdpMLineIndex = optionalInt(payload, "sdpMLineIndex");
    co_await unlessDisposed(this, pc->addCandidate(candidate));
}

QCoro::Task<rtc::RTCStatsReport> WebRtcManager::getStats()
{
    auto pc = _peerConnection;
    if (!pc || _disposed)
        co_return rtc::RTCStatsReport{};
    // Statistics are a look, never a failure: a connection going away just has none.
    try {
        co_return co_await pc->getStats();
    } catch (const WebRtcError &e) {
        qCDebug(lcWebRtc) << "No statistics:" << e.what();
    }
    co_return rtc::RTCStatsReport{};
}

QCoro::Task<> WebRtcManager::dispose()
{
    _disposed = true;
    if (_disconnectedTimer)
        _disconnectedTimer->stop();
    // A capture still asking the user (the desktop's dialog) is called off with the share.
    if (std::exchange(_capturing, false)) {
        if (Engine *engine = _engine ? _engine : Engine::instance())
            engine->cancelCaptures();
    }
    // Emptied at once, so that an operation still waiting, a candidate that arrives meanwhile or
    // a second dispose() find nothing left to use; release() holds what it needs.
    std::vector<MediaStreamPtr> streams{std::exchange(_displayStream, {}),
                                        std::exchange(_systemAudioStream, {}),
                                        std::exchange(_microphoneStream, {})};
    auto pc = std::exchange(_peerConnection, {});
    co_await release(std::move(streams), std::move(pc));
}
