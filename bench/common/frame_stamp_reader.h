// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "stamp_pattern.h"

#include <optional>

class QVideoFrame;

// Reads the stamp that the benchmark's senders paint into every picture (StampPattern) from a
// decoded frame, in any of the planar, semi-planar or packed formats a renderer may hand out.
std::optional<StampPattern::Stamp> readFrameStamp(const QVideoFrame &frame);
