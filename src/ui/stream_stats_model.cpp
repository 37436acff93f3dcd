// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/stream_stats_model.h"

#include "core/webrtc/webrtc_manager.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/sender_view_state.h"

#include <QLocale>

namespace {

// Decimals as the screens' language writes them (1,5 in Turkish, 1.5 in English).
QString decimal(double value, int decimals)
{
    // Fixed notation with exactly `decimals` digits after the separator; the separator comes from
    // the app's number locale, so the same value reads 1.50 or 1,50 depending on the language.
    return GlimmoraApp::numberLocale().toString(value, 'f', decimals);
}

QString mbits(double bitsPerSecond)
{
    // Bits per second scaled to megabits with two decimals: 2500000 gives "2.50 Mbit/s".
    return StreamStatsModel::tr("%1 Mbit/s").arg(decimal(bitsPerSecond / 1e6, 2));
}

QString ms(const std::optional<double> &value, int decimals = 0)
{
    // An absent value shows as a dash, so a reading that was never taken does not look like 0 ms.
    return value ? StreamStatsModel::tr("%1 ms").arg(decimal(*value, decimals))
                 : QStringLiteral("—");
}

QString percent(const std::optional<double> &value)
{
    //: A percentage; Turkish puts the sign first (%1,5).
    return value ? StreamStatsModel::tr("%%1").arg(decimal(*value, 1)) : QStringLiteral("—");
}

QString sizeAndRate(const QString &size, double framesPerSecond)
{
    //: A picture's size and its frames per second: 1920×1080 · 30,0 fps.
    return StreamStatsModel::tr("%1 · %2 fps").arg(size, decimal(framesPerSecond, 1));
}

QString size(const VideoStreamStats &s)
{
    // Only the width is tested: a zero or negative width means no frame size is known, and the
    // dash stands for the whole size.
    return s.frameWidth > 0 ? QStringLiteral("%1×%2").arg(s.frameWidth).arg(s.frameHeight)
                            : QStringLiteral("—");
}

QVariantMap row(const QString &label, const QString &value)
{
    // The keys are the names each overlay row's label and value are read by.
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QString nameOf(const VideoStreamStats &s)
{
    // Four cases: neither part known gives a dash, one part alone stands by itself, and both are
    // joined as "codec · implementation".
    if (s.codec.isEmpty())
        return s.implementation.isEmpty() ? QStringLiteral("—") : s.implementation;
    return s.implementation.isEmpty() ? s.codec
                                      : s.codec + QStringLiteral(" · ") + s.implementation;
}

} // namespace

StreamStatsModel::StreamStatsModel(QObject *parent) : QObject(parent)
{
    _timer.setInterval(1000);
    // The timer is only set up here; setActive starts and stops it. The task refresh() returns is
    // dropped, and the coroutine runs on by itself.
    connect(&_timer, &QTimer::timeout, this, [this] { refresh(); });
}

void StreamStatsModel::setSource(QObject *source)
{
    if (source == _source)
        return;
    _source = source;
    // The old source's numbers are cleared at once. The trackers are left alone here; refresh
    // notices the other connection and resets them.
    setRows({});
    Q_EMIT sourceChanged();
    if (active())
        refresh();
}

void StreamStatsModel::setActive(bool active)
{
    // active() is the timer's running state, so there is no separate flag to keep in step.
    if (active == this->active())
        return;
    if (active) {
        _timer.start();
        // Refreshes at once instead of waiting a full second for the first tick. Turning off keeps
        // the last rows as they are.
        refresh();
    } else {
        _timer.stop();
    }
    Q_EMIT activeChanged();
}

MediaConnection *StreamStatsModel::manager(bool *inbound) const
{
    if (auto *tile = qobject_cast<ActiveStreamTile *>(_source.data())) {
        *inbound = true;
        // `inbound` is written only when the source is one of the two known types; the caller sets
        // a default first. A disposed tile gives no connection.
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
    // Unchanged values emit nothing, so a tick with the same numbers causes no redraw.
    if (rows == _rows)
        return;
    _rows = std::move(rows);
    Q_EMIT rowsChanged();
}

QCoro::Task<> StreamStatsModel::refresh()
{
    bool inbound = true;
    QPointer<MediaConnection> rtc = manager(&inbound);
    // A tick that comes while getStats is still pending returns at once, so slow reports never
    // pile up.
    if (_refreshing)
        co_return;
    if (!rtc) {
        setRows({});
        co_return;
    }
    // Comparing against _tracked also covers a switched source and a replaced manager on the same
    // source.
    if (rtc != _tracked) {
        // A new connection: its counters start again from zero.
        _tracked = rtc;
        _inbound = VideoStreamStatsTracker(VideoStreamStats::Direction::Inbound);
        _outbound = VideoStreamStatsTracker(VideoStreamStats::Direction::Outbound);
    }
    // The model can be destroyed while the stats are awaited; after the await no member is touched
    // unless this pointer still holds.
    QPointer<StreamStatsModel> self(this);
    _refreshing = true;
    const auto report = co_await rtc->getStats();
    if (!self)
        co_return;
    _refreshing = false;
    if (rtc != _tracked)
        co_return;
    // Only the tracker for this direction is fed; the other one keeps its state.
    const VideoStreamStats s = inbound ? _inbound.update(report) : _outbound.update(report);
    if (!s.valid) {
        // An invalid reading empties the overlay rather than leaving old numbers on show.
        setRows({});
        co_return;
    }
    setRows(inbound ? inboundRows(s) : outboundRows(s));
}

QVariantList StreamStatsModel::inboundRows(const VideoStreamStats &s)
{
    const QString lost =
        s.packetsLostPercent
            //: The share of packets lost, then how many in all.
            // One call: the percentage's own "%1,5" must not be read as a
            // placeholder by a second arg().
            ? tr("%1 (toplam %2)")
                  .arg(percent(s.packetsLostPercent), QString::number(s.packetsLost))
            : QStringLiteral("—");
    // The same eight rows in a fixed order. RTT and decode time have one decimal, and the jitter
    // buffer shows whole milliseconds.
    return {
        row(tr("Çözünürlük"), sizeAndRate(size(s), s.framesPerSecond)),
        row(tr("Alınan bit hızı"), mbits(s.bitrate)),
        row(tr("Kayıp paket"), lost),
        row(tr("Yeniden gönderim"),
            tr("%1 paket · %2 NACK").arg(s.retransmissions).arg(s.nackCount)),
        row(tr("Gidiş-dönüş (RTT)"), ms(s.roundTripMs, 1)),
        row(tr("Titreşim tamponu"), ms(s.jitterBufferMs)),
        row(tr("Çözme süresi"), ms(s.decodeMs, 1)),
        row(tr("Kodek · çözücü"), nameOf(s)),
    };
}

QVariantList StreamStatsModel::outboundRows(const VideoStreamStats &s)
{
    const QString step =
        //: The encoder's picture at its full size: no scaling step.
        s.scaleStep == 0
            ? tr("0 (tam boy)")
            : QStringLiteral("%1 (÷%2)").arg(s.scaleStep).arg(decimal(s.scaleDownBy, 1));
    return {
        row(tr("Hedef / gönderilen"),
            decimal(s.targetBitrate / 1e6, 2) + QStringLiteral(" / ") + mbits(s.bitrate)),
        row(tr("Gönderilen"), sizeAndRate(size(s), s.framesPerSecond)),
        row(tr("Kodlayıcı"), nameOf(s)),
        row(tr("Alıcıdaki kayıp"), percent(s.packetsLostPercent)),
        row(tr("Gidiş-dönüş (RTT)"), ms(s.roundTripMs, 1)),
        row(tr("Yeniden gönderilen"),
            tr("%1 paket · %2 anahtar kare isteği").arg(s.retransmissions).arg(s.pliCount)),
        row(tr("Çözünürlük adımı"), step),
    };
}
