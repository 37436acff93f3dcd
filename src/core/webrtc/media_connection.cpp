// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/media_connection.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"
#include "core/webrtc/webrtc_manager_p.h"

#include <QPointer>
#include <QTimer>
#include <limits>
#include <utility>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcWebRtc, "glimmora.webrtc")

using namespace rtc;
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

} // namespace

RTCSessionDescription webrtc_detail::descriptionFrom(const Json &payload, const char *what)
{
    requireObject(payload, what);
    auto sdp = optionalText(payload, "sdp");
    auto type = optionalText(payload, "type");
    return {sdp.value_or(QString()), type.value_or(QString())};
}

// A failure that comes from dispose() closing the connection meanwhile is no fault of the
// caller's and is not passed on.
QCoro::Task<> webrtc_detail::unlessDisposed(QPointer<MediaConnection> self, QCoro::Task<> operation)
{
    try {
        co_await std::move(operation);
    } catch (const WebRtcError &e) {
        if (live(self))
            throw;
        qCDebug(lcWebRtc) << "An operation ended with the connection's disposal:" << e.what();
    }
}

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

MediaConnection::MediaConnection(Engine *engine, QObject *parent) : QObject(parent), _engine(engine)
{}

MediaConnection::~MediaConnection()
{
    // Dropped without dispose(): nothing may keep running on the connection's behalf. (A sending
    // connection has released its streams, and with them the connection, already.)
    if (!_disposed && _peerConnection)
        release({}, _peerConnection);
}

Engine &MediaConnection::engine() const
{
    Engine *engine = _engine ? _engine : Engine::instance();
    if (!engine)
        throw WebRtcError("the media engine has not been initialised");
    return *engine;
}

RTCConfiguration MediaConnection::configuration(const QString &stunServer)
{
    RTCConfiguration config;
    if (!stunServer.isEmpty())
        config.iceServers.push_back({{stunServer}});
    config.sdpSemantics = QStringLiteral("unified-plan");
    return config;
}

Json MediaConnection::descriptionPayload(const RTCSessionDescription &description)
{
    Json payload = Json::object();
    payload["sdp"] = description.sdp.toStdString();
    payload["type"] = description.type.toStdString();
    return payload;
}

Json MediaConnection::candidatePayload(const RTCIceCandidate &candidate)
{
    Json payload = Json::object();
    payload["candidate"] = candidate.candidate ? Json(candidate.candidate->toStdString()) : Json();
    payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json();
    payload["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
    return payload;
}

void MediaConnection::_watchConnection(const RTCPeerConnectionPtr &pc)
{
    const QPointer<MediaConnection> self(this);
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

void MediaConnection::_fail(const QString &reason)
{
    if (_disposed || std::exchange(_failed, true))
        return;
    if (_disconnectedTimer)
        _disconnectedTimer->stop();
    qCWarning(lcWebRtc).noquote() << QStringLiteral("Media failed: ") + reason;
    Q_EMIT mediaFailed(reason);
}

QCoro::Task<> MediaConnection::addCandidate(Json payload)
{
    auto pc = _peerConnection;
    if (!pc || _disposed)
        co_return;
    _checkRemote("a candidate");
    requireObject(payload, "candidate");
    RTCIceCandidate candidate;
    candidate.candidate = optionalText(payload, "candidate");
    candidate.sdpMid = optionalText(payload, "sdpMid");
    candidate.sdpMLineIndex = optionalInt(payload, "sdpMLineIndex");
    co_await webrtc_detail::unlessDisposed(this, pc->addCandidate(candidate));
}

QCoro::Task<rtc::RTCStatsReport> MediaConnection::getStats()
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

QCoro::Task<> MediaConnection::dispose()
{
    _disposed = true;
    if (_disconnectedTimer)
        _disconnectedTimer->stop();
    // Emptied at once, so that an operation still waiting, a candidate that arrives meanwhile or
    // a second dispose() find nothing left to use; release() holds what it needs.
    std::vector<MediaStreamPtr> streams = _takeLocalMedia();
    auto pc = std::exchange(_peerConnection, {});
    co_await release(std::move(streams), std::move(pc));
}
