// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/stats/link_watch.h"
#include "core/webrtc/gst/stats/receiver_reports.h"
#include "core/webrtc/gst/stream/gst_receive_chain.h"

#include <QFuture>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

namespace rtc {
struct EngineOptions;
}

namespace gstx {

class GstRemoteTrack;
class GstRtpTransceiver;

// A peer connection on GStreamer: one pipeline around one webrtcbin (two webrtcbins in one pipeline
// would share a clock and delay each other). Received media is decoded in a branch per pad.
// Everything GStreamer reports on its own threads is posted to the main thread before any of our
// state is touched; once the pipeline is down nothing more is posted. The pipeline is stopped on a
// worker thread: stopping joins every streaming thread (the audio sink's too), which must not
// freeze the window.
class GstPeerConnection : public rtc::RTCPeerConnection,
                          public std::enable_shared_from_this<GstPeerConnection>
{
public:
    // Throws WebRtcError when the pipeline cannot be built or started.
    static std::shared_ptr<GstPeerConnection> create(const rtc::EngineOptions &options,
                                                     const rtc::RTCConfiguration &configuration);
    ~GstPeerConnection() override;

    QCoro::Task<rtc::RTCSessionDescription> createOffer(rtc::Constraints constraints) override;
    QCoro::Task<rtc::RTCSessionDescription> createAnswer(rtc::Constraints constraints) override;
    QCoro::Task<> setLocalDescription(rtc::RTCSessionDescription description) override;
    QCoro::Task<> setRemoteDescription(rtc::RTCSessionDescription description) override;
    void startSending() override;
    std::optional<rtc::RTCSessionDescription> localDescription() const override { return _local; }
    std::optional<rtc::RTCSessionDescription> remoteDescription() const override { return _remote; }
    QCoro::Task<> addCandidate(rtc::RTCIceCandidate candidate) override;

    QCoro::Task<std::shared_ptr<rtc::RTCRtpSender>>
    addTrack(rtc::MediaStreamTrackPtr track, std::vector<rtc::MediaStreamPtr> streams) override;
    QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpSender>>> getSenders() override;
    QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>> getTransceivers() override;

    // webrtcbin's statistics with what the branches know added: the encoder, its target bit rate
    // and picture size on outbound-rtp; the decoder, its frames, decode time and picture size,
    // the jitter buffer's latency and repaired packets on inbound-rtp; retransmissions both ways.
    QCoro::Task<rtc::RTCStatsReport> getStats() override;

    // Both complete once the pipeline is stopped and released, without blocking the main thread.
    QCoro::Task<> close() override;
    QCoro::Task<> dispose() override;

    // For tests: the webrtcbin, while the connection is up.
    GstElement *webrtcbin() const { return _webrtc.get(); }

    // What the streaming threads may reach; see the .cpp.
    struct Bridge;

private:
    GstPeerConnection() = default;
    void build(const rtc::EngineOptions &options, const rtc::RTCConfiguration &configuration);
    // Hands the pipeline to a worker that stops and releases it; the future completes after that.
    QFuture<void> shutDownPipeline();
    void releaseMedia();
    void checkOpen() const;
    QCoro::Task<rtc::RTCSessionDescription> create(const char *signal, const char *field);
    QCoro::Task<> setDescription(const char *signal, rtc::RTCSessionDescription description);

    // Main-thread halves of the webrtcbin callbacks.
    void localCandidate(int mline, const QString &candidate);
    void remotePad(ReceiveChain chain, const QString &mid);
    void connectionStateChanged(int state);
    void iceConnectionStateChanged(int state);
    void mediaError(const QString &text);
    // Reports the state that webrtcbin, its ICE agent and the link watch agree on, when it changed.
    void reportState();
    // The statistics as webrtcbin gives them; throws when the connection goes away meanwhile.
    QCoro::Task<rtc::RTCStatsReport> webrtcbinStats();
    void describe(rtc::RTCStatsReport &report) const;
    // Twice a second: the receiver's reports to every sending branch (bit rate, Opus FEC).
    void startFeedingSenders();
    QCoro::Task<> feedSenders();

    std::unique_ptr<QObject> _context; // target of posted callbacks; dropping it drops them
    std::unique_ptr<Bridge> _bridge;
    ElementPtr _pipeline;
    ElementPtr _webrtc;
    std::vector<gulong> _handlers;
    std::unique_ptr<LinkWatch> _link;
    QTimer *_linkTimer = nullptr; // a child of _context
    QString _webrtcState = QStringLiteral("new");
    QString _iceState = QStringLiteral("new");
    QString _reportedState = QStringLiteral("new");
    bool _mediaFailed = false;
    bool _closed = false;
    bool _sendingStarted = false; // the captures run (startSending or the remote description)
    QFuture<void> _shutDown;
    std::optional<rtc::RTCSessionDescription> _local;
    std::optional<rtc::RTCSessionDescription> _remote;
    std::map<QString, rtc::MediaStreamPtr> _remoteStreams;
    std::vector<std::shared_ptr<GstRemoteTrack>> _tracks;
    int _trackCounter = 0;
    // Local tracks sent on this connection, in the order they were added.
    std::vector<std::shared_ptr<GstRtpTransceiver>> _sending;
    struct Received
    {
        QString kind;
        ElementPtr decoder;
        std::shared_ptr<DecodeMeter> meter;
    };
    std::vector<Received> _received;
    std::unique_ptr<QTimer> _feedTimer;
    bool _feeding = false;
    std::shared_ptr<ReceiverReports> _receiverReports = std::make_shared<ReceiverReports>();
    bool _receiverReportsWatched = false;
    guint _latencyMs = 0;
};

} // namespace gstx
