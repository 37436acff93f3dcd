// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sender_session.h"

#include <QMetaEnum>
#include <cstdio>

namespace {

SharingSession::Request request(QUrl receiver, QString pin)
{
    SharingSession::Request r;
    r.address = receiver.authority();
    r.name = QStringLiteral("Bench");
    r.pin = std::move(pin);
    r.uri = std::move(receiver);
    return r;
}

const char *name(SharingSession::Reason reason)
{
    // Gives the enumerator's own name, the same text printed on each reason change and in failure
    // messages.
    return QMetaEnum::fromType<SharingSession::Reason>().valueToKey(int(reason));
}

} // namespace

SenderSession::SenderSession(QUrl receiver, QString pin, Settings settings, QObject *parent)
    : QObject(parent), _settings(settings),
      _session(request(std::move(receiver), std::move(pin)), [settings] {
          return CaptureRequest{
              .systemAudio = settings.audio, .microphone = false, .fps = settings.fps};
      })
{
    connect(&_session, &SharingSession::reasonChanged, this, &SenderSession::_onReason);
    connect(&_session, &SharingSession::failed, this, [this](SharingSession::Reason reason) {
        QString why = QString::fromLatin1(name(reason));
        // The session's detail, when set, is appended after the reason name, as in "Name: detail".
        if (!_session.detail().isEmpty())
            why += QStringLiteral(": ") + _session.detail();
        Q_EMIT finished(false, why);
    });
    connect(&_statsTimer, &QTimer::timeout, this, [this] { _printStats(); });
}

SenderSession::~SenderSession() = default;

void SenderSession::start()
{
    _session.start();
}

void SenderSession::_onReason(SharingSession::Reason reason)
{
    std::printf("test-sender: %s\n", name(reason));
    std::fflush(stdout);
    // The capture of this connection is done (its offer is out): cap its bit rate, once per
    // connection, a resumed one included.
    const bool captured = reason == SharingSession::Reason::Linking ||
                          _session.state() == SharingSession::State::Live;
    QPointer<SendingConnection> manager = _session.manager();
    // Comparing with _tuned limits the cap to once per connection; a resumed share brings a new
    // manager and is tuned again.
    if (!captured || !manager || manager == _tuned)
        return;
    _tuned = manager;
    // Stats restart for each connection so its rates are not computed against the previous one's
    // counters.
    _stats = VideoStreamStatsTracker(VideoStreamStats::Direction::Outbound); // counts anew
    if (_settings.bitrateKbps > 0)
        _applyBitrate(manager);
    if (_settings.printStats && !_statsTimer.isActive())
        _statsTimer.start(1000);
}

QCoro::Task<> SenderSession::_applyBitrate(QPointer<SendingConnection> manager)
{
    auto pc = manager ? manager->peerConnection() : nullptr;
    if (!pc)
        co_return;
    try {
        for (const auto &sender : co_await pc->getSenders()) {
            if (!sender->track() || sender->track()->kind() != QLatin1String("video"))
                continue;
            auto parameters = sender->parameters();
            for (auto &encoding : parameters.encodings)
                encoding.maxBitrate = _settings.bitrateKbps * 1000;
            co_await sender->setParameters(parameters);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "test-sender: the bit rate was not set: %s\n", e.what());
    }
}

QCoro::Task<> SenderSession::_printStats()
{
    QPointer<SenderSession> self(this);
    QPointer<SendingConnection> manager = _session.manager();
    if (!manager)
        co_return;
    const auto report = co_await manager->getStats();
    // The session may be destroyed while the stats request is pending, so this object is checked
    // before touching its members.
    if (!self)
        co_return;
    const VideoStreamStats v = _stats.update(report);
    // An invalid result, such as one without a previous report to compare against, prints nothing.
    if (!v.valid)
        co_return;
    // One line a benchmark or test can read: the bit rate aimed at and sent, and what the
    // receiver reports.
    std::printf("test-sender: stats target=%.0f sent=%.0f fps=%.1f size=%dx%d step=%d loss=%.2f "
                "rtt=%.1f retransmitted=%llu nacks=%llu plis=%llu encoded=%llu encoder=%s\n",
                v.targetBitrate, v.bitrate, v.framesPerSecond, v.frameWidth, v.frameHeight,
                v.scaleStep, v.packetsLostPercent.value_or(-1), v.roundTripMs.value_or(-1),
                (unsigned long long)v.retransmissions, (unsigned long long)v.nackCount,
                (unsigned long long)v.pliCount, (unsigned long long)v.frames,
                qPrintable(v.implementation));
    std::fflush(stdout);
}
