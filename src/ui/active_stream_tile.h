// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/video_renderer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>

class WebRtcManager;

// One sender's stream on the receiver: its renderer, the connection that feeds it, and the
// playback state of its sound (mute and a gain that may go above the normal level).
class ActiveStreamTile : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Tiles are made by the receiver screen")
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(rtc::VideoRenderer *renderer READ renderer CONSTANT)
    Q_PROPERTY(bool muted READ muted NOTIFY audioChanged)
    Q_PROPERTY(double volume READ volume NOTIFY audioChanged)
    Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY audioChanged)
    Q_PROPERTY(int volumePercent READ volumePercent NOTIFY audioChanged)
    Q_PROPERTY(QString audioStateText READ audioStateText NOTIFY audioChanged)
    // Orange when there is nothing to hear (no sound, or muted); green otherwise.
    Q_PROPERTY(bool audioWarning READ audioWarning NOTIFY audioChanged)
    // The sender's media stopped (its connection failed or was lost): the picture is its last.
    Q_PROPERTY(bool pictureLost READ pictureLost NOTIFY pictureLostChanged)
    // Lost before the media link ever stood (the network keeps the two apart), rather than cut.
    Q_PROPERTY(bool neverConnected READ neverConnected NOTIFY pictureLostChanged)

public:
    static constexpr double startVolume = 1.8;
    static constexpr double maxVolume = 3.0;
    // How long the link has to stand once the tile exists (it is made with the sender's offer).
    // Shorter than the sender's own wait for it, so that this screen says why before the sender
    // gives up and its tile goes.
    static constexpr std::chrono::milliseconds connectDeadline = std::chrono::seconds(12);

    ActiveStreamTile(QString label, std::unique_ptr<rtc::VideoRenderer> renderer,
                     std::unique_ptr<WebRtcManager> manager, QObject *parent = nullptr);
    ~ActiveStreamTile() override;

    QString label() const { return _label; }
    rtc::VideoRenderer *renderer() const { return _renderer.get(); }
    WebRtcManager *manager() const { return _manager.get(); }
    bool muted() const { return _muted; }
    double volume() const { return _volume; }
    bool hasAudio() const;
    int volumePercent() const { return percent(_volume); }
    QString audioStateText() const;
    bool audioWarning() const { return !hasAudio() || _muted; }
    bool pictureLost() const { return _pictureLost; }
    bool neverConnected() const { return _pictureLost && !_connected; }

    // Truncated toward zero: 0.29 gives 28, as 0.29 * 100 is a little under 29.
    static int percent(double volume) { return int(volume * 100.0); }

    // For the grid's buttons, which never wait: the step rule of StreamGrid, and mute.
    Q_INVOKABLE void stepVolume();
    // The tile's + and − keys: `steps` tens of percent up (or down, when negative), on the tens,
    // from silence to the fullscreen slider's top. Muted stays muted, as with stepVolume.
    Q_INVOKABLE void nudgeVolume(int steps);
    Q_INVOKABLE void toggleMuteLater() { toggleMute(); }

    QCoro::Task<> toggleMute();
    QCoro::Task<> setVolume(double requested);
    // Releases the connection, then detaches and releases the renderer. Once only; the tile is
    // not used afterwards.
    QCoro::Task<> dispose();
    bool isDisposed() const { return _disposed; }
    // Disposes the tile, then deletes it: for a tile that nobody owns any more.
    static void release(ActiveStreamTile *tile);

Q_SIGNALS:
    void audioChanged();
    void pictureLostChanged();

private:
    QCoro::Task<> _applyGain(bool touchEnabled);
    void _watchStream();
    void _losePicture();

    QString _label;
    std::shared_ptr<rtc::VideoRenderer> _renderer; // shared with a dispose() under way
    std::unique_ptr<WebRtcManager> _manager;
    bool _muted = false;
    double _volume = startVolume;
    bool _disposed = false;
    bool _pictureLost = false;
    bool _connected = false; // the link stood at least once
    QMetaObject::Connection _tracksConnection;
};
