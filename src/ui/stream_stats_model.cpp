// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/stream_stats_model.h"

#include "core/webrtc/webrtc_manager.h"
#include "ui/active_stream_tile.h"
#include "ui/sender_view_state.h"

#include <QLocale>

namespace {

const QLocale &turkish()
{
    static const QLocale locale(QLocale::Turkish, QLocale::Turkey);
    return locale;
}

QString decimal(double value, int decimals)
{
    return turkish().toString(value, 'f', decimals);
}

QString mbits(double bitsPerSecond)
{
    return decimal(bitsPerSecond / 1e6, 2) + QStringLiteral(" Mbit/s");
}

QString ms(const std::optional<double> &value, int decimals = 0)
{
    return value ? decimal(*value, decimals) + QStringLiteral(" ms") : QStringLiteral("—");
}

// Turkish puts the percent sign first: %1,5.
QString percent(const std::optional<double> &value)
{
    return value ? QStringLiteral("%") + decimal(*value, 1) : QStringLiteral("—");
}

QString size(const VideoStreamStats &s)
{
    return s.frameWidth > 0 ? QStringLiteral("%1×%2").arg(s.frameWidth).arg(s.frameHeight)
                            : QStringLiteral("—");
}

QVariantMap row(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QString nameOf(const VideoStreamStats &s)
{
    if (s.codec.isEmpty())
        return s.implementation.isEmpty() ? QStringLiteral("—") : s.implementation;
    return s.implementation.isEmpty() ? s.codec : s.codec + QStringLiteral(" · ") + s.implementation;
}

} // namespace

StreamStatsModel::StreamStatsModel(QObject *parent) : QObject(parent)
{
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, [this] { refresh(); });
}

void StreamStatsModel::setSource(QObject *source)
{
    if (source == _source)
        return;
    _source = source;
    setRows({});
    Q_EMIT sourceChanged();
    if (active())
        refresh();
}

void StreamStatsModel::setActive(bool active)
{
    if (active == this->active())
        return;
    if (active) {
        _timer.start();
        refresh();
    } else {
        _timer.stop();
    }
    Q_EMIT activeChanged();
}

WebRtcManager *StreamStatsModel::manager(bool *inbound) const
{
    if (auto *tile = qobject_cast<ActiveStreamTile *>(_source.data())) {
        *inbound = true;
        return tile->isDisposed() ? nullptr : tile->manager();
    }
    if (auto *sender = qobject_cast<SenderViewState *>(_source.data())) {
        *inbound = false;
        return sender->manager();
    }
    return nullptr;
}

void StreamStatsModel::setRows(QVariantList rows)
{
    if (rows == _rows)
        return;
    _rows = std::move(rows);
    Q_EMIT rowsChanged();
}

QCoro::Task<> StreamStatsModel::refresh()
{
    bool inbound = true;
    QPointer<WebRtcManager> rtc = manager(&inbound);
    if (_refreshing)
        co_return;
    if (!rtc) {
        setRows({});
        co_return;
    }
    if (rtc != _tracked) {
        // A new connection: its counters start again from zero.
        _tracked = rtc;
        _inbound = VideoStreamStatsTracker(VideoStreamStats::Direction::Inbound);
        _outbound = VideoStreamStatsTracker(VideoStreamStats::Direction::Outbound);
    }
    QPointer<StreamStatsModel> self(this);
    _refreshing = true;
    const auto report = co_await rtc->getStats();
    if (!self)
        co_return;
    _refreshing = false;
    if (rtc != _tracked)
        co_return;
    const VideoStreamStats s = inbound ? _inbound.update(report) : _outbound.update(report);
    if (!s.valid) {
        setRows({});
        co_return;
    }
    setRows(inbound ? inboundRows(s) : outboundRows(s));
}

QVariantList StreamStatsModel::inboundRows(const VideoStreamStats &s)
{
    const QString lost = s.packetsLostPercent
                             ? percent(s.packetsLostPercent) + QStringLiteral(" (toplam %1)")
                                                                   .arg(s.packetsLost)
                             : QStringLiteral("—");
    return {
        row(QStringLiteral("Çözünürlük"),
            size(s) + QStringLiteral(" · ") + decimal(s.framesPerSecond, 1) +
                QStringLiteral(" fps")),
        row(QStringLiteral("Alınan bit hızı"), mbits(s.bitrate)),
        row(QStringLiteral("Kayıp paket"), lost),
        row(QStringLiteral("Yeniden gönderim"),
            QStringLiteral("%1 paket · %2 NACK").arg(s.retransmissions).arg(s.nackCount)),
        row(QStringLiteral("Gidiş-dönüş (RTT)"), ms(s.roundTripMs, 1)),
        row(QStringLiteral("Titreşim tamponu"), ms(s.jitterBufferMs)),
        row(QStringLiteral("Çözme süresi"), ms(s.decodeMs, 1)),
        row(QStringLiteral("Kodek · çözücü"), nameOf(s)),
    };
}

QVariantList StreamStatsModel::outboundRows(const VideoStreamStats &s)
{
    const QString step =
        s.scaleStep == 0 ? QStringLiteral("0 (tam boy)")
                         : QStringLiteral("%1 (÷%2)").arg(s.scaleStep).arg(decimal(s.scaleDownBy, 1));
    return {
        row(QStringLiteral("Hedef / gönderilen"),
            decimal(s.targetBitrate / 1e6, 2) + QStringLiteral(" / ") + mbits(s.bitrate)),
        row(QStringLiteral("Gönderilen"),
            size(s) + QStringLiteral(" · ") + decimal(s.framesPerSecond, 1) +
                QStringLiteral(" fps")),
        row(QStringLiteral("Kodlayıcı"), nameOf(s)),
        row(QStringLiteral("Alıcıdaki kayıp"), percent(s.packetsLostPercent)),
        row(QStringLiteral("Gidiş-dönüş (RTT)"), ms(s.roundTripMs, 1)),
        row(QStringLiteral("Yeniden gönderilen"),
            QStringLiteral("%1 paket · %2 anahtar kare isteği").arg(s.retransmissions).arg(s.pliCount)),
        row(QStringLiteral("Çözünürlük adımı"), step),
    };
}
