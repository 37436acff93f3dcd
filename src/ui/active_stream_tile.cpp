// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/active_stream_tile.h"

#include "core/webrtc/webrtc_manager.h"
#include "ui/stream_grid.h"
#include "ui/ui_log.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

ActiveStreamTile::ActiveStreamTile(QString label, std::unique_ptr<rtc::VideoRenderer> renderer,
                                   std::unique_ptr<WebRtcManager> manager, QObject *parent)
    : QObject(parent), _label(std::move(label)), _renderer(std::move(renderer)),
      _manager(std::move(manager))
{
    if (_renderer) {
        connect(_renderer.get(), &rtc::VideoRenderer::srcObjectChanged, this, [this] {
            _watchStream();
            Q_EMIT audioChanged();
        });
        _watchStream();
    }
    if (_manager) {
        connect(_manager.get(), &WebRtcManager::mediaFailed, this, &ActiveStreamTile::_losePicture);
        connect(_manager.get(), &WebRtcManager::connectionStateChanged, this,
                [this](const QString &state) {
                    if (state == QLatin1String("connected"))
                        _connected = true;
                });
        // A link that never stands is given up like a lost one: the engine alone may take
        // much longer to call it failed, and the tile would wait for it without a word.
        QTimer::singleShot(connectDeadline, this, [this] {
            if (!_connected && !_disposed && !_pictureLost) {
                qCInfo(lcUi) << "The media link of" << _label << "did not stand in time";
                _losePicture();
            }
        });
    }
}

void ActiveStreamTile::_losePicture()
{
    if (std::exchange(_pictureLost, true))
        return;
    // Nothing more comes through it: its pipeline and sockets go at once.
    if (_manager)
        _manager->dispose();
    Q_EMIT pictureLostChanged();
}

ActiveStreamTile::~ActiveStreamTile() = default;

void ActiveStreamTile::_watchStream()
{
    // A track joining the stream later (audio after video) changes what the tile shows.
    disconnect(_tracksConnection);
    if (auto stream = _renderer ? _renderer->srcObject() : nullptr)
        _tracksConnection = connect(stream.get(), &rtc::MediaStream::tracksChanged, this,
                                    &ActiveStreamTile::audioChanged);
}

bool ActiveStreamTile::hasAudio() const
{
    const auto stream = _renderer ? _renderer->srcObject() : nullptr;
    return stream && !stream->getAudioTracks().empty();
}

QString ActiveStreamTile::audioStateText() const
{
    if (!hasAudio())
        return tr("Ses Yok");
    if (_muted)
        return tr("Sessiz");
    //: The volume in percent; Turkish writes the sign first (%80).
    return tr("Ses %%1").arg(volumePercent());
}

QCoro::Task<> ActiveStreamTile::toggleMute()
{
    _muted = !_muted;
    Q_EMIT audioChanged();
    co_await _applyGain(true);
}

QCoro::Task<> ActiveStreamTile::setVolume(double requested)
{
    // NaN compares false both ways; treat it as silence rather than storing it.
    _volume = std::isnan(requested) ? 0.0 : std::clamp(requested, 0.0, maxVolume);
    Q_EMIT audioChanged();
    co_await _applyGain(false);
}

QCoro::Task<> ActiveStreamTile::_applyGain(bool touchEnabled)
{
    const auto stream = _renderer ? _renderer->srcObject() : nullptr;
    if (!stream)
        co_return;
    QPointer<ActiveStreamTile> self(this);
    // A copy: the engine may add or drop a track while we wait on one of them.
    const auto tracks = stream->getAudioTracks();
    for (const auto &track : tracks) {
        if (!self)
            co_return;
        // Read at each track, so that the last change made wins for the tracks after it.
        if (touchEnabled)
            track->setEnabled(!_muted);
        const double gain = _muted ? 0.0 : _volume;
        try {
            co_await track->setVolume(gain);
        } catch (const std::exception &e) {
            qCDebug(lcUi) << "Setting a track's gain failed:" << e.what();
        }
    }
}

QCoro::Task<> ActiveStreamTile::dispose()
{
    if (std::exchange(_disposed, true))
        co_return;
    QPointer<ActiveStreamTile> self(this);
    // Both are kept alive here even if the tile itself goes away while we wait.
    std::shared_ptr<WebRtcManager> manager(std::move(_manager));
    // The renderer object stays with the tile: views may still hold it until the tile goes.
    std::shared_ptr<rtc::VideoRenderer> renderer = _renderer;
    if (manager)
        co_await manager->dispose();
    if (renderer) {
        renderer->setSrcObject(nullptr);
        co_await renderer->dispose();
    }
    if (self)
        Q_EMIT self->audioChanged();
}

void ActiveStreamTile::release(ActiveStreamTile *tile)
{
    if (!tile)
        return;
    tile->setParent(nullptr);
    [](QPointer<ActiveStreamTile> tile) -> QCoro::Task<> {
        try {
            co_await tile->dispose();
        } catch (const std::exception &e) {
            qCWarning(lcUi) << "Releasing a stream tile failed:" << e.what();
        }
        if (tile)
            tile->deleteLater();
    }(tile);
}

void ActiveStreamTile::stepVolume()
{
    // A muted tile stays muted: the new level is heard once it is unmuted.
    setVolume(StreamGrid::nextVolume(_volume));
}

void ActiveStreamTile::nudgeVolume(int steps)
{
    constexpr int top = 250; // the fullscreen slider's end, in percent
    const int now = volumePercent();
    // From 83 %, one up gives 90 and one down 80: the level lands on the tens the keys go by.
    const int base = steps > 0 ? now / 10 * 10 : (now + 9) / 10 * 10;
    const int wanted = std::clamp(base + 10 * steps, 0, std::max(top, now));
    double volume = wanted / 100.0;
    // 2.3 is stored a hair under itself and would read back as 229 %.
    while (percent(volume) < wanted)
        volume = std::nextafter(volume, 10.0);
    setVolume(volume);
}
