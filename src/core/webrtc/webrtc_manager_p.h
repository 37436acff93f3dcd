// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What both directions of a connection share inside the layer: the one rule a wait checks before
// it goes on, the release of what a step holds that the connection does not (yet) know about,
// and the reading of a peer's description.

#include "core/protocol/json.h"
#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/media_connection.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <vector>

namespace webrtc_detail {

// A connection that is still there and not disposed. After dispose() nothing of a connection may
// be filled again or sent on its behalf, whichever side it is.
template <typename Connection> bool live(const QPointer<Connection> &connection)
{
    return connection && !connection->isDisposed();
}

inline constexpr const char *disposedMeanwhile =
    "the media connection was disposed while it was being set up";

// Stops the streams' tracks and disposes them, then closes and disposes the connection. Holds its
// own references, so it needs no connection object while it waits; never throws.
QCoro::Task<> release(std::vector<rtc::MediaStreamPtr> streams, rtc::RTCPeerConnectionPtr pc);

// A peer's description payload ({"sdp", "type"}); throws when it is not an object or a member is
// not a text.
rtc::RTCSessionDescription descriptionFrom(const glimmora::Json &payload, const char *what);

// Waits for an operation on the connection; a failure that comes from dispose() closing the
// connection meanwhile is swallowed.
QCoro::Task<> unlessDisposed(QPointer<MediaConnection> self, QCoro::Task<> operation);

} // namespace webrtc_detail
