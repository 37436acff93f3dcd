// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// A few seconds of the stamped test picture encoded once to an H.264 byte-stream file (x264,
// constrained baseline, a keyframe every second, the first frame a keyframe), so that replaying
// senders can send a 1080p stream in a loop without encoding it again.
// False, with the reason on standard error, when the file could not be made.
bool recordStream(const QString &path, int width, int height, int fps, int seconds,
                  int bitrateKbps);
