// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A tree for build_gst_folder_cycle_named: low/ is below everything and includes only itself;
// middle/ and top/ include each other through top.h, which the check must name.
#include "core/webrtc/gst/low/other.h"
