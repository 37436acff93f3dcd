// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"

#include <QString>

// The state's text form, the value's name in lower case ("authenticating"), for logs and for
// anything that keys texts by it.
QString stateName(SignalingClientState state);
