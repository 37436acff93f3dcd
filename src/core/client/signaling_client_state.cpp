// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/client/signaling_client_state.h"

QString stateName(SignalingClientState state)
{
    // Each of the five states has its own case and there is no default, so a state added to the
    // enum gets no name here until a case is written for it.
    switch (state) {
    case SignalingClientState::Disconnected:
        return QStringLiteral("disconnected");
    case SignalingClientState::Connecting:
        return QStringLiteral("connecting");
    case SignalingClientState::Authenticating:
        return QStringLiteral("authenticating");
    case SignalingClientState::Paired:
        return QStringLiteral("paired");
    case SignalingClientState::Failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the five states, such as one cast from an integer.
    return QString();
}
