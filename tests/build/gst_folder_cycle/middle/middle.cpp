// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/low/low.h"
#include "core/webrtc/gst/middle/middle.h"
#include "core/webrtc/gst/top/top.h"
