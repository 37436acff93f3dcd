// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiving end of a connection: the answer to an offer, and the remote tracks it brings.
#include "core/webrtc/webrtc_manager.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"
#include "core/webrtc/webrtc_manager_p.h"

#include <QDateTime>
#include <QPointer>
#include <utility>

using glimmora::Json;

using namespace rtc;
using webrtc_detail::disposedMeanwhile;
using webrtc_detail::live;
using webrtc_detail::release;

namespace {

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

} // namespace

WebRtcManager::WebRtcManager(Engine *engine, QObject *parent) : MediaConnection(engine, parent) {}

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
    co_await pc->setRemoteDescription(webrtc_detail::descriptionFrom(offer, "offer"));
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
