// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// For tests that drive a sending connection and a signaling client by hand (the application does
// it in SharingSession): what the connection hands out for the receiver goes through the client.

#include "core/client/signaling_client.h"
#include "core/webrtc/sending_connection.h"

#include <QPointer>

inline void sendThrough(SendingConnection &connection, SignalingClient &client)
{
    QPointer<SignalingClient> to(&client);
    QObject::connect(
        &connection, &SendingConnection::offerReady, &client,
        [to](const rtc::RTCSessionDescription &offer) {
            if (to)
                to->send(SignalMessage(MessageType::Offer,
                                       {.payload = MediaConnection::descriptionPayload(offer)}));
        });
    QObject::connect(
        &connection, &SendingConnection::candidateReady, &client,
        [to](const rtc::RTCIceCandidate &candidate) {
            if (to)
                to->send(SignalMessage(MessageType::Ice,
                                       {.payload = MediaConnection::candidatePayload(candidate)}));
        });
}
