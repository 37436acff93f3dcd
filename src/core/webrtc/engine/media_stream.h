// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream_track.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace rtc {

using MediaStreamTrackPtr = std::shared_ptr<MediaStreamTrack>;

// A group of tracks, held as two ordered lists: audio and video. Adding a track appends it to the
// list of its kind; the full list is the audio tracks followed by the video tracks.
class MediaStream : public QObject
{
    Q_OBJECT

public:
    explicit MediaStream(QString id);
    ~MediaStream() override;

    QString id() const { return _id; }
    std::vector<MediaStreamTrackPtr> getAudioTracks() const { return _audio; }
    std::vector<MediaStreamTrackPtr> getVideoTracks() const { return _video; }
    std::vector<MediaStreamTrackPtr> getTracks() const;
    MediaStreamTrackPtr getTrackById(const QString &id) const;

    virtual QCoro::Task<> addTrack(MediaStreamTrackPtr track);
    virtual QCoro::Task<> removeTrack(MediaStreamTrackPtr track);
    // Lets go of the tracks; the tracks themselves live on while others hold them.
    virtual QCoro::Task<> dispose();

Q_SIGNALS:
    void tracksChanged();

protected:
    // Adds without waiting; for engines that fill a stream they have just made.
    void appendTrack(MediaStreamTrackPtr track);

private:
    QString _id;
    std::vector<MediaStreamTrackPtr> _audio;
    std::vector<MediaStreamTrackPtr> _video;
};

using MediaStreamPtr = std::shared_ptr<MediaStream>;

} // namespace rtc
