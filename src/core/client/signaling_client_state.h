#pragma once

#include <QString>

// Where a sender's signaling client stands with its receiver. The order carries no meaning.
enum class SignalingClientState { disconnected, connecting, authenticating, paired, failed };

// The state's name as the "_state" pseudo-event carries it, for example "authenticating".
QString stateName(SignalingClientState state);
