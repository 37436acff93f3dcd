// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_rtp_sender.h"
#include "core/webrtc/engine/rtc_rtp_transceiver.h"
#include "core/webrtc/engine/rtc_stats.h"
#include "core/webrtc/engine/rtc_types.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <vector>

namespace rtc {

struct RTCTrackEvent
{
    MediaStreamTrackPtr track;
    std::vector<MediaStreamPtr> streams; // the remote streams the track belongs to (may be none)
    std::shared_ptr<RTCRtpTransceiver> transceiver;
};

// One WebRTC connection to one peer. Every event handler is called on the main thread, as its own
// turn of the event loop, and may run while one of the asynchronous operations is still waiting.
class RTCPeerConnection
{
public:
    virtual ~RTCPeerConnection() = default;

    // Event handlers, set by the owner (one each).
    std::function<void(const RTCIceCandidate &)> onIceCandidate;
    std::function<void(const RTCTrackEvent &)> onTrack;
    std::function<void(const MediaStreamPtr &)> onAddStream;
    // "new", "connecting", "connected", "disconnected", "failed" or "closed". "disconnected"
    // also covers a path on which nothing has arrived for a while; it may turn "connected" again.
    std::function<void(const QString &)> onConnectionStateChange;
    // The media stopped on this side for good (an encoder or a capture failed, the desktop took
    // the screen back); the connection carries nothing more. The text says what failed.
    std::function<void(const QString &)> onMediaError;

    virtual QCoro::Task<RTCSessionDescription> createOffer(Constraints constraints) = 0;
    virtual QCoro::Task<RTCSessionDescription> createAnswer(Constraints constraints) = 0;
    virtual QCoro::Task<> setLocalDescription(RTCSessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(RTCSessionDescription description) = 0;
    virtual std::optional<RTCSessionDescription> localDescription() const = 0;
    virtual std::optional<RTCSessionDescription> remoteDescription() const = 0;
    virtual QCoro::Task<> addCandidate(RTCIceCandidate candidate) = 0;

    virtual QCoro::Task<std::shared_ptr<RTCRtpSender>>
    addTrack(MediaStreamTrackPtr track, std::vector<MediaStreamPtr> streams) = 0;
    virtual QCoro::Task<std::vector<std::shared_ptr<RTCRtpSender>>> getSenders() = 0;
    // The captures of the tracks sent start at the latest with the remote description. Once the
    // offer is on its way they may start at once: the first frame is then encoded by the time
    // the link stands. Nothing where the captures start on their own.
    virtual void startSending() {}
    virtual QCoro::Task<std::vector<std::shared_ptr<RTCRtpTransceiver>>> getTransceivers() = 0;

    // What the connection's media does now: one entry per stream, codec and transport (see
    // RTCStats). Empty when the engine keeps no statistics or the connection is closed.
    virtual QCoro::Task<RTCStatsReport> getStats() { co_return RTCStatsReport{}; }

    // Ends the connection; events stop. The object stays usable for reading until disposed.
    virtual QCoro::Task<> close() = 0;
    // Releases everything the connection holds (media pipeline, sockets, tracks it made).
    virtual QCoro::Task<> dispose() = 0;
};

using RTCPeerConnectionPtr = std::shared_ptr<RTCPeerConnection>;

} // namespace rtc
