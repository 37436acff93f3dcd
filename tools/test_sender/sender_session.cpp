// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sender_session.h"

#include <QPointer>
#include <cstdio>

SenderSession::SenderSession(QUrl server, QString pin, Settings settings, QObject *parent)
    : QObject(parent), _settings(settings),
      _client(QStringLiteral("Bench"), std::move(pin), std::move(server), std::nullopt),
      _manager(&_client)
{
    connect(&_client, &SignalingClient::paired, this,
            [this](const QString &, const QString &senderId) {
                std::printf("test-sender: paired as %s\n", qPrintable(senderId));
                std::fflush(stdout);
                _startCapture();
            });
    connect(&_client, &SignalingClient::messageReceived, this, [this](const SignalMessage &m) {
        if (!m.payload() || !m.payload()->is_object())
            return;
        if (m.type() == QLatin1String("answer"))
            _manager.handleAnswer(*m.payload());
        else if (m.type() == QLatin1String("ice"))
            _manager.addCandidate(*m.payload());
    });
    connect(&_client, &SignalingClient::errorReceived, this,
            [this](const QString &reason) { _fail(QStringLiteral("server error: ") + reason); });
}

SenderSession::~SenderSession() = default;

void SenderSession::start()
{
    _client.open();
}

QCoro::Task<> SenderSession::_startCapture()
{
    QPointer<SenderSession> self(this);
    try {
        co_await _manager.startScreenCapture(_settings.audio, false, _settings.audio, _settings.fps,
                                             std::nullopt);
        if (self && _settings.bitrateKbps > 0)
            co_await _applyBitrate();
        if (self && _settings.printStats) {
            connect(&_statsTimer, &QTimer::timeout, this, [this] { _printStats(); });
            _statsTimer.start(1000);
        }
    } catch (const std::exception &e) {
        if (self)
            _fail(QStringLiteral("capture: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> SenderSession::_applyBitrate()
{
    auto pc = _manager.peerConnection();
    for (const auto &sender : co_await pc->getSenders()) {
        if (!sender->track() || sender->track()->kind() != QLatin1String("video"))
            continue;
        auto parameters = sender->parameters();
        for (auto &encoding : parameters.encodings)
            encoding.maxBitrate = _settings.bitrateKbps * 1000;
        co_await sender->setParameters(parameters);
    }
}

QCoro::Task<> SenderSession::_printStats()
{
    QPointer<SenderSession> self(this);
    const auto report = co_await _manager.getStats();
    if (!self)
        co_return;
    const VideoStreamStats v = _stats.update(report);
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

void SenderSession::_fail(const QString &reason)
{
    if (_done)
        return;
    _done = true;
    _client.close();
    Q_EMIT finished(false, reason);
}
