// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <gst/gst.h>

namespace gstx {

// Whether a pipeline in gst-launch syntax runs to its end (EOS) within `timeout`, without an
// error: how a codec that is installed is tried before it is trusted (a driver may be present and
// still fail). Blocks the calling thread; call it from a worker.
bool runsToTheEnd(const QByteArray &description, GstClockTime timeout);

} // namespace gstx
