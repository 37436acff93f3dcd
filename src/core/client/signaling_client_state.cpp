#include "core/client/signaling_client_state.h"

QString stateName(SignalingClientState state)
{
    switch (state) {
    case SignalingClientState::disconnected:
        return QStringLiteral("disconnected");
    case SignalingClientState::connecting:
        return QStringLiteral("connecting");
    case SignalingClientState::authenticating:
        return QStringLiteral("authenticating");
    case SignalingClientState::paired:
        return QStringLiteral("paired");
    case SignalingClientState::failed:
        return QStringLiteral("failed");
    }
    return QString();
}
