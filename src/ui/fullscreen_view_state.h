// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "ui/active_stream_tile.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QTimer;

// The fullscreen page of one tile: fit mode, the control bar that hides itself after a while
// without input, and the page's keys and controls. The tile is borrowed: its sender may leave
// while the page is open, and the page then shows it as silent until the user leaves.
class FullscreenStreamViewState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ActiveStreamTile *tile READ tile WRITE setTile NOTIFY tileChanged)
    Q_PROPERTY(rtc::VideoRenderer *renderer READ renderer NOTIFY tileChanged)
    Q_PROPERTY(QString label READ label NOTIFY tileChanged)
    Q_PROPERTY(bool cover READ cover NOTIFY fitModeChanged)
    // Names the current mode: "Sığdır" while fitting, "Doldur" while filling.
    Q_PROPERTY(QString fitText READ fitText NOTIFY fitModeChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY hideDelayChanged)
    Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY audioChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY audioChanged)
    Q_PROPERTY(bool audioWarning READ audioWarning NOTIFY audioChanged)
    Q_PROPERTY(QString audioStateText READ audioStateText NOTIFY audioChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY audioChanged)
    Q_PROPERTY(bool boosted READ boosted NOTIFY audioChanged) // above the normal level
    Q_PROPERTY(QString percentText READ percentText NOTIFY audioChanged)
    Q_PROPERTY(bool boostHot READ boostHot NOTIFY audioChanged)
    Q_PROPERTY(QString boostText READ boostText NOTIFY audioChanged)

public:
    static constexpr double sliderMax = 2.5;

    explicit FullscreenStreamViewState(QObject *parent = nullptr);
    ~FullscreenStreamViewState() override;

    ActiveStreamTile *tile() const { return _tile; }
    void setTile(ActiveStreamTile *tile);
    rtc::VideoRenderer *renderer() const { return _tile ? _tile->renderer() : nullptr; }
    QString label() const { return _label; }
    bool cover() const { return _cover; }
    QString fitText() const;
    bool controlsVisible() const { return _controlsVisible; }
    int hideDelay() const;
    void setHideDelay(int ms);
    bool isHideTimerActive() const;

    bool hasAudio() const { return _tile && _tile->hasAudio(); }
    bool muted() const { return _tile && _tile->muted(); }
    bool audioWarning() const { return !_tile || _tile->audioWarning(); }
    QString audioStateText() const;
    double sliderValue() const;
    bool boosted() const { return _tile && _tile->volume() > 1.0; }
    QString percentText() const;
    bool boostHot() const { return _tile && _tile->volume() >= 1.8; }
    QString boostText() const;

    // Input from the page. Each returns at once; the tile's work goes on in the background.
    Q_INVOKABLE void toggleFitMode();
    Q_INVOKABLE void resetHideTimer();
    // The pointer hovers at `position`. Only a real move counts as activity: Qt Quick repeats
    // hover events at a still pointer whenever the scene redraws, which a live picture does all
    // the time, and the bar would then never hide.
    Q_INVOKABLE void pointerMoved(QPointF position);
    Q_INVOKABLE void exitFullscreen();
    Q_INVOKABLE void pageTapped();
    Q_INVOKABLE void muteClicked() { _muteClicked(); }
    Q_INVOKABLE void sliderMoved(double value) { _sliderMoved(value); }
    Q_INVOKABLE void boostClicked() { _boostClicked(); }
    // A key-down event (logical key, Qt::Key); true when the page handled it. Repeats of a held
    // key are never handled.
    Q_INVOKABLE bool keyPressed(int key, bool isAutoRepeat);

    // The awaitable forms of the controls, for tests.
    QCoro::Task<> _muteClicked();
    QCoro::Task<> _sliderMoved(double value);
    QCoro::Task<> _boostClicked();

Q_SIGNALS:
    void tileChanged();
    void fitModeChanged();
    void controlsVisibleChanged();
    void hideDelayChanged();
    void audioChanged();
    // The tile's mute state was changed from here: the grid redraws.
    void changed();
    // The page asks to be closed.
    void closeRequested();

private:
    void _setControlsVisible(bool visible);

    QPointer<ActiveStreamTile> _tile;
    QString _label;
    bool _cover = false;
    bool _controlsVisible = true;
    std::optional<QPointF> _pointer;
    QTimer *_hideTimer = nullptr;
    QMetaObject::Connection _tileConnection;
};
