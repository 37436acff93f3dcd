// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <gst/gst.h>
#include <optional>

namespace gstx {

// What the far end last said about each of our RTP streams, read off the RTCP that reaches
// rtpbin (decrypted). webrtcbin 1.22 keeps only one report block per remote source, so with a
// retransmission stream beside the picture its "remote-inbound-rtp" entry describes whichever
// stream came last in the report, usually the retransmission one; here every block is kept by
// the stream it is about.
//
// Only blocks about this connection's own sending streams are kept: the far end chooses what a
// report names, and a block about any other source would be a map entry it could add at will.
class ReceiverReports
{
public:
    struct Block
    {
        double fractionLost = 0; // 0..1, since the previous report about this stream
        qint64 cumulativeLost = 0;
        quint32 extendedHighestSeq = 0;
        quint32 jitter = 0;    // in the stream's clock units
        gint64 receivedUs = 0; // monotonic time it arrived
    };

    ReceiverReports() = default;
    ReceiverReports(const ReceiverReports &) = delete;
    ReceiverReports &operator=(const ReceiverReports &) = delete;

    // Reads every compound RTCP packet that passes `rtcpSink`, on its streaming thread.
    // `self` is kept alive by the probe until the pad goes away.
    static void watch(GstPad *rtcpSink, const std::shared_ptr<ReceiverReports> &self);

    // The SSRCs our sending branches use, from the main thread whenever they may have changed
    // (a branch rebuilt names a new one); blocks about streams no longer in it are dropped.
    // Until it is called, nothing is kept.
    void setOwnStreams(const QList<quint32> &ssrcs);

    // Parses one compound RTCP packet (SR and RR report blocks); false when it is not RTCP.
    // Blocks about other streams, and blocks that the packet claims but does not hold, are
    // skipped.
    bool read(GstBuffer *rtcp);

    std::optional<Block> latest(quint32 ssrc) const;
    // How many streams it holds a block for.
    qsizetype streamCount() const;

private:
    mutable QMutex _mutex;
    QList<quint32> _own;
    QHash<quint32, Block> _blocks;
};

} // namespace gstx
