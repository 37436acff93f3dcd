// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/stream_stats.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class MediaConnection;

// The statistics overlay's numbers, refreshed once a second while it is shown: for a receiver's
// tile (`source` is an ActiveStreamTile) what arrives, for the sender's live panel (`source` is
// the SenderViewState) what leaves. `rows` are {label, value} texts, ready to draw.
class StreamStatsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    explicit StreamStatsModel(QObject *parent = nullptr);

    QObject *source() const { return _source; }
    void setSource(QObject *source);
    bool active() const { return _timer.isActive(); }
    void setActive(bool active);
    QVariantList rows() const { return _rows; }

    // The texts for one look at the stream (what the overlay shows).
    static QVariantList inboundRows(const VideoStreamStats &s);
    static QVariantList outboundRows(const VideoStreamStats &s);

    // Refreshes now (the timer does it once a second).
    QCoro::Task<> refresh();

Q_SIGNALS:
    void sourceChanged();
    void activeChanged();
    void rowsChanged();

private:
    MediaConnection *manager(bool *inbound) const;
    void setRows(QVariantList rows);

    QPointer<QObject> _source;
    QTimer _timer;
    QVariantList _rows;
    QPointer<MediaConnection> _tracked; // the manager the trackers' counters belong to
    VideoStreamStatsTracker _inbound{VideoStreamStats::Direction::Inbound};
    VideoStreamStatsTracker _outbound{VideoStreamStats::Direction::Outbound};
    bool _refreshing = false;
};
