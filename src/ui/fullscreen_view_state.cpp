// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/fullscreen_view_state.h"

#include "ui/window_utils.h"

#include <QTimer>
#include <algorithm>

FullscreenStreamViewState::FullscreenStreamViewState(QObject *parent)
    : QObject(parent), _hideTimer(new QTimer(this))
{
    // The timer is single-shot, so it hides the bar once and only runs again when resetHideTimer
    // starts it.
    _hideTimer->setSingleShot(true);
    _hideTimer->setInterval(3000);
    connect(_hideTimer, &QTimer::timeout, this, [this] { _setControlsVisible(false); });
    // The countdown starts at construction, so the bar hides even if the user never touches the
    // page.
    resetHideTimer();
}

FullscreenStreamViewState::~FullscreenStreamViewState()
{
    // Leaving the page by any path, not only through exitFullscreen, takes the window out of
    // fullscreen.
    WindowUtils::exitFullScreen();
}

void FullscreenStreamViewState::setTile(ActiveStreamTile *tile)
{
    if (_tile == tile)
        return;
    // This drops the audioChanged forwarding from the previous tile, so that tile's changes no
    // longer reach this page.
    disconnect(_tileConnection);
    _tile = tile;
    if (tile) {
        // The label is copied rather than read through the tile, so it stays readable after the
        // tile is destroyed.
        _label = tile->label();
        _tileConnection = connect(tile, &ActiveStreamTile::audioChanged, this,
                                  &FullscreenStreamViewState::audioChanged);
        // A tile released while shown reads as silent from then on.
        connect(tile, &QObject::destroyed, this, &FullscreenStreamViewState::audioChanged);
    }
    Q_EMIT tileChanged();
    // Both signals fire on every switch, so each audio property rereads from the new tile, or
    // gives its silent value when the tile is null.
    Q_EMIT audioChanged();
}

QString FullscreenStreamViewState::fitText() const
{
    //: The picture fills the screen, cut at its edges / fits inside it whole.
    return _cover ? tr("Doldur") : tr("Sığdır");
}

int FullscreenStreamViewState::hideDelay() const
{
    return _hideTimer->interval();
}

void FullscreenStreamViewState::setHideDelay(int ms)
{
    if (ms == _hideTimer->interval())
        return;
    _hideTimer->setInterval(ms);
    // A running countdown restarts from now with the new interval. A stopped one stays stopped.
    if (_hideTimer->isActive())
        _hideTimer->start();
    Q_EMIT hideDelayChanged();
}

bool FullscreenStreamViewState::isHideTimerActive() const
{
    return _hideTimer->isActive();
}

QString FullscreenStreamViewState::audioStateText() const
{
    return _tile ? _tile->audioStateText() : ActiveStreamTile::tr("Ses Yok");
}

double FullscreenStreamViewState::sliderValue() const
{
    // A tile's volume may reach ActiveStreamTile::maxVolume, 3.0, but the slider ends at 2.5, so a
    // volume of 2.8 sits at the slider's top.
    return _tile ? std::clamp(_tile->volume(), 0.0, sliderMax) : 0.0;
}

QString FullscreenStreamViewState::percentText() const
{
    //: A volume in percent; Turkish writes the sign first (%80).
    return tr("%%1").arg(_tile ? _tile->volumePercent() : 0);
}

QString FullscreenStreamViewState::boostText() const
{
    //: The volume raised to its most, 200 percent; Turkish writes the sign first.
    return boostHot() ? tr("🔥 %200") : tr("⚡ Boost");
}

void FullscreenStreamViewState::_setControlsVisible(bool visible)
{
    if (_controlsVisible == visible)
        return;
    _controlsVisible = visible;
    Q_EMIT controlsVisibleChanged();
}

void FullscreenStreamViewState::resetHideTimer()
{
    // Stopping first and then starting gives every input a fresh full delay, 3000 ms unless
    // hideDelay changed it.
    _hideTimer->stop();
    _setControlsVisible(true);
    _hideTimer->start();
}

void FullscreenStreamViewState::pointerMoved(QPointF position)
{
    // The first event always counts, since _pointer starts empty.
    if (_pointer && *_pointer == position)
        return;
    _pointer = position;
    resetHideTimer();
}

void FullscreenStreamViewState::toggleFitMode()
{
    _cover = !_cover;
    Q_EMIT fitModeChanged();
    resetHideTimer();
}

void FullscreenStreamViewState::exitFullscreen()
{
    WindowUtils::exitFullScreen();
    Q_EMIT closeRequested();
}

void FullscreenStreamViewState::pageTapped()
{
    // Hiding by a tap leaves the running timer alone: it finds the bar hidden already.
    if (_controlsVisible)
        _setControlsVisible(false);
    else
        resetHideTimer();
}

bool FullscreenStreamViewState::keyPressed(int key, bool isAutoRepeat)
{
    if (isAutoRepeat)
        return false; // holding M must toggle once
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_F:
    case Qt::Key_F11:
        exitFullscreen();
        return true;
    case Qt::Key_M:
        if (_tile)
            _tile->toggleMute(); // not waited for
        // changed is emitted at once, before the mute toggle has finished.
        Q_EMIT changed();
        resetHideTimer();
        return true;
    case Qt::Key_Space:
        toggleFitMode();
        return true;
    default:
        return false;
    }
}

QCoro::Task<> FullscreenStreamViewState::_muteClicked()
{
    // The page may be destroyed during the await. self then reads null, and no member is touched
    // after it.
    QPointer<FullscreenStreamViewState> self(this);
    if (_tile)
        co_await _tile->toggleMute();
    if (!self)
        co_return;
    Q_EMIT changed();
    resetHideTimer();
}

QCoro::Task<> FullscreenStreamViewState::_sliderMoved(double value)
{
    QPointer<FullscreenStreamViewState> self(this);
    // The tile has its own guard, so a tile released during setVolume is not touched after the
    // await.
    QPointer<ActiveStreamTile> tile = _tile;
    if (!tile)
        co_return;
    co_await tile->setVolume(value);
    // Moving the slider above zero while muted also unmutes. A drag to 0 leaves mute as it was.
    if (tile && tile->muted() && value > 0.0) {
        co_await tile->toggleMute();
        if (self)
            Q_EMIT changed();
    }
    if (self)
        resetHideTimer();
}

QCoro::Task<> FullscreenStreamViewState::_boostClicked()
{
    QPointer<FullscreenStreamViewState> self(this);
    QPointer<ActiveStreamTile> tile = _tile;
    if (!tile)
        co_return;
    // The click toggles between 2.0 and 1.0. For example, the starting 1.8 goes to 2.0, and 2.0 or
    // 2.5 go to 1.0. The click then always unmutes.
    co_await tile->setVolume(tile->volume() >= 2.0 ? 1.0 : 2.0);
    if (tile && tile->muted()) {
        co_await tile->toggleMute();
        if (self)
            Q_EMIT changed();
    }
    if (self)
        resetHideTimer();
}
