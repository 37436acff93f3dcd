// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// An offer recorded from an independent WebRTC stack sharing a screen with its sound, on this
// machine's loopback. It bundles its two media lines ("a=group:BUNDLE 0 1") but gives each its
// own ICE credentials and its own port, as that stack does before it knows whether the answerer
// accepts the bundle.
inline QString independentStackOffer()
{
    static const char *const lines = R"(v=0
o=- 3912045710 3912045710 IN IP4 0.0.0.0
s=-
t=0 0
a=group:BUNDLE 0 1
a=msid-semantic:WMS *
m=video 50215 UDP/TLS/RTP/SAVPF 97 98
c=IN IP4 127.0.0.1
a=sendonly
a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=mid:0
a=msid:6f0c2b1e-4d0a-4a8e-9f1b-2c7d1e5a9b30 0d8f4a62-5b9e-4c61-8a7f-3e2b9c1d4f57
a=rtcp:9 IN IP4 0.0.0.0
a=rtcp-mux
a=ssrc-group:FID 1203453045 2398845221
a=ssrc:1203453045 cname:0f3b7c2e-8a41-4d9e-b6a5-71c2e9d04f18
a=ssrc:2398845221 cname:0f3b7c2e-8a41-4d9e-b6a5-71c2e9d04f18
a=rtpmap:97 H264/90000
a=rtcp-fb:97 nack
a=rtcp-fb:97 nack pli
a=rtcp-fb:97 goog-remb
a=fmtp:97 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=rtpmap:98 rtx/90000
a=fmtp:98 apt=97
a=candidate:4c2a7b0f1e9d3a6c8b5e2f7a0d4c9e1b 1 udp 2130706431 127.0.0.1 50215 typ host
a=end-of-candidates
a=ice-ufrag:gLKO
a=ice-pwd:mxgJTeKdNnFRIBXuDL7Dxt
a=fingerprint:sha-256 A5:4D:CA:18:25:30:BB:1D:6D:13:2C:DE:D6:23:7B:2E:D9:1E:3F:72:1F:CB:19:71:17:44:94:D6:49:3C:9D:5C
a=setup:actpass
m=audio 41877 UDP/TLS/RTP/SAVPF 96 0 8
c=IN IP4 127.0.0.1
a=sendonly
a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid
a=mid:1
a=msid:6f0c2b1e-4d0a-4a8e-9f1b-2c7d1e5a9b30 a3e1c7d9-2f4b-4e8a-b1c6-9d0e5f2a7b48
a=rtcp:9 IN IP4 0.0.0.0
a=rtcp-mux
a=ssrc:3520183946 cname:0f3b7c2e-8a41-4d9e-b6a5-71c2e9d04f18
a=rtpmap:96 opus/48000/2
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=candidate:9e1d5b3f7a2c4e6b0d8f1a3c5e7b9d2f 1 udp 2130706431 127.0.0.1 41877 typ host
a=end-of-candidates
a=ice-ufrag:pYlS
a=ice-pwd:XpfKtHF4vUCsMehGAkWvj7
a=fingerprint:sha-256 A5:4D:CA:18:25:30:BB:1D:6D:13:2C:DE:D6:23:7B:2E:D9:1E:3F:72:1F:CB:19:71:17:44:94:D6:49:3C:9D:5C
a=setup:actpass
)";
    return QString::fromLatin1(lines).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}
