// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>

namespace gstx {

// Makes GStreamer's default memory allocator one that backs large blocks (video frames) with
// huge pages where the system offers them on request (Linux's transparent huge pages in
// "madvise" mode, Debian's default). Every new frame buffer is otherwise written page by page, one
// fault per 4 KiB: a 1080p RGBA frame is 2,000 faults, which on a virtual machine took 24 ms,
// mostly on the way to the first picture of a stream, when every pool is new. Small blocks and
// other systems keep GStreamer's own allocator. Idempotent; call after GStreamer started.
void installFrameAllocator();

// Blocks of at least this many bytes get the huge-page backing.
inline constexpr std::size_t frameAllocatorThreshold = 2u << 20;

} // namespace gstx
