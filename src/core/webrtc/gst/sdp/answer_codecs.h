// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <gst/gst.h>

namespace gstx {

// Before webrtcbin answers `offerSdp`: gives every transceiver that has no codec preferences the
// offered codecs that this engine can decode, in the offer's order, with every attribute the
// offer gave them (feedback types, header extensions). Every video line answers with NACK and
// RTX (RFC 4588), so that a lost packet is asked for again instead of breaking the picture.
//
// Without it webrtcbin answers the first offered codec whether or not we can decode it, and drops
// the transport-wide congestion control extension, so a browser never gets bandwidth feedback
// and keeps sending at its starting bit rate (a few hundred pixels wide).
void preferDecodableCodecs(GstElement *webrtcbin, const QString &offerSdp);

// Whether an RTP encoding name (e.g. "H264") can be played by this engine.
bool isDecodableEncoding(const QString &media, const QString &encodingName);

} // namespace gstx
