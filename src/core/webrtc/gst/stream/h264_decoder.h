// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>

namespace gstx {

// Which H.264 decoder a receiving branch makes. A hardware decoder that works on this machine
// comes first (VA-API, NVIDIA, Direct3D 11, VideoToolbox): it takes decoding off the processor
// that also draws the tiles. Else libav's, else OpenH264.
namespace H264Decoder {

// Starts trying the hardware decoders this GStreamer has, on a worker thread, once per process:
// each decodes a few frames of a small test stream (up to three seconds each).
void probe();
// The decoders to try for a stream, best first: the hardware one found to work (none while the
// probe is still running: no stream waits for it), then the software ones.
QStringList preferred();
// The first of `candidates` that is installed and decodes the test stream; empty if none does
// (or no H.264 encoder is installed to make that stream).
QString firstWorking(const QStringList &candidates);

} // namespace H264Decoder

} // namespace gstx
