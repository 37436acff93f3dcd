// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/engine/media_stream.h"

#include "core/webrtc/engine/webrtc_error.h"

#include <algorithm>

namespace rtc {

MediaStream::MediaStream(QString id) : _id(std::move(id)) {}

MediaStream::~MediaStream() = default;

std::vector<MediaStreamTrackPtr> MediaStream::getTracks() const
{
    std::vector<MediaStreamTrackPtr> all = _audio;
    all.insert(all.end(), _video.begin(), _video.end());
    return all;
}

MediaStreamTrackPtr MediaStream::getTrackById(const QString &id) const
{
    // Looks through the audio tracks before the video tracks and returns the first whose id
    // matches.
    for (const auto &list : {&_audio, &_video}) {
        for (const auto &track : *list) {
            if (track->id() == id)
                return track;
        }
    }
    return nullptr;
}

void MediaStream::appendTrack(MediaStreamTrackPtr track)
{
    if (!track)
        throw WebRtcError("cannot add a null track to a stream");
    // A track whose id is already in the stream is skipped with no signal, so adding the same
    // track twice changes nothing; any kind other than "audio" goes to the video list.
    if (getTrackById(track->id()))
        return;
    (track->kind() == QLatin1String("audio") ? _audio : _video).push_back(std::move(track));
    Q_EMIT tracksChanged();
}

QCoro::Task<> MediaStream::addTrack(MediaStreamTrackPtr track)
{
    appendTrack(std::move(track));
    co_return;
}

QCoro::Task<> MediaStream::removeTrack(MediaStreamTrackPtr track)
{
    for (auto *list : {&_audio, &_video}) {
        // Compares the shared pointers, so only that very object is removed, not another track
        // with an equal id; a track not in the stream changes nothing and emits nothing.
        auto it = std::find(list->begin(), list->end(), track);
        if (it != list->end()) {
            list->erase(it);
            Q_EMIT tracksChanged();
            co_return;
        }
    }
}

QCoro::Task<> MediaStream::dispose()
{
    // Emits only when there was something to drop, so disposing an empty stream again stays quiet.
    const bool had = !_audio.empty() || !_video.empty();
    _audio.clear();
    _video.clear();
    if (had)
        Q_EMIT tracksChanged();
    co_return;
}

} // namespace rtc

namespace rtc {

QCoro::Task<> MediaStreamTrack::applyConstraints(nlohmann::ordered_json)
{
    // The co_return below makes this a coroutine, so the error is carried by the returned task.
    throw WebRtcError("this track cannot change its picture size");
    co_return;
}

} // namespace rtc
