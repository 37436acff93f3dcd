// The sending side of WebRtcManager: capture, the connection that offers it, the live switches.
#include "core/client/signaling_client.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"
#include "core/webrtc/webrtc_manager.h"

#include <QPointer>
#include <set>

using glimmora::Json;
using namespace rtc;

namespace {

constexpr int maxVideoBitrate = 6000000;
constexpr int minVideoBitrate = 1000000;

// The manager went away while a step was waiting: what the coroutine still holds is released with
// its frame, and the caller (gone with the manager's owner, as a rule) gets an error.
void checkAlive(const QPointer<WebRtcManager> &self)
{
    if (!self)
        throw WebRtcError("the media connection was dropped while it was being set up");
}

// System sound is asked for with all processing off but gain control: what the computer plays is
// already clean, and cancelling it as an echo would remove exactly what is shared.
Constraints systemSoundConstraints()
{
    Constraints mandatory = Constraints::object();
    mandatory["googEchoCancellation"] = "false";
    mandatory["googEchoCancellation2"] = "false";
    mandatory["googDAEchoCancellation"] = "false";
    mandatory["googNoiseSuppression"] = "false";
    mandatory["googAutoGainControl"] = "true";
    mandatory["googAutoGainControl2"] = "true";
    mandatory["googHighpassFilter"] = "false";
    mandatory["echoCancellation"] = "false";
    Constraints audio = Constraints::object();
    audio["mandatory"] = mandatory;
    audio["optional"] = Constraints::array();
    Constraints c = Constraints::object();
    c["audio"] = audio;
    c["video"] = false;
    return c;
}

Constraints microphoneConstraints()
{
    Constraints mandatory = Constraints::object();
    mandatory["googEchoCancellation"] = "true";
    mandatory["googNoiseSuppression"] = "true";
    mandatory["googAutoGainControl"] = "true";
    Constraints audio = Constraints::object();
    audio["mandatory"] = mandatory;
    audio["optional"] = Constraints::array();
    Constraints c = Constraints::object();
    c["audio"] = audio;
    c["video"] = false;
    return c;
}

Constraints frameRateOnly(int fps)
{
    Constraints mandatory = Constraints::object();
    mandatory["frameRate"] = fps;
    Constraints video = Constraints::object();
    video["mandatory"] = mandatory;
    return video;
}

Constraints screenRequest(const Json &audio, const Json &video)
{
    Constraints c = Constraints::object();
    c["audio"] = audio;
    c["video"] = video;
    return c;
}

bool isVideo(const MediaStreamTrackPtr &track)
{
    return track && track->kind() == QLatin1String("video");
}

// Adds each audio track of `from` to `to`, enabled; a failed addition is skipped.
QCoro::Task<> addAudioTracks(MediaStreamPtr from, MediaStreamPtr to)
{
    for (const auto &track : from->getAudioTracks()) {
        track->setEnabled(true);
        try {
            co_await to->addTrack(track);
        } catch (const std::exception &e) {
            qCDebug(lcWebRtc) << "Adding an audio track to the display stream failed:" << e.what();
        }
    }
}

} // namespace

QCoro::Task<MediaStreamPtr> WebRtcManager::captureScreen(Engine *engine, bool systemAudio, int fps,
                                                         std::optional<QString> sourceId)
{
    QPointer<WebRtcManager> self(this);
    Constraints video = frameRateOnly(fps);
    try {
        // Named, not braced inside the co_await: g++ 12 cannot keep a braced list across it.
        std::vector<DesktopSource::Type> screensOnly{DesktopSource::Type::Screen};
        const auto sources = co_await engine->getDesktopSources(screensOnly);
        checkAlive(self);
        for (const auto &source : sources) {
            if (sourceId && source.id == *sourceId) {
                Constraints exact = Constraints::object();
                exact["exact"] = source.id.toStdString();
                Constraints withSource = Constraints::object();
                withSource["deviceId"] = exact;
                withSource["mandatory"] = video["mandatory"];
                video = withSource;
                break;
            }
        }
    } catch (const std::exception &e) {
        checkAlive(self);
        qCDebug(lcWebRtc) << "Listing the screens failed:" << e.what();
    }

    // Each request asks for less than the one before; only the last one's failure counts.
    const std::vector<Constraints> requests = {
        screenRequest(systemAudio, video),
        screenRequest(false, frameRateOnly(fps)),
        screenRequest(false, true),
    };
    for (size_t i = 0;; ++i) {
        try {
            _capturing = true;
            auto stream = co_await engine->getDisplayMedia(requests[i]);
            checkAlive(self);
            _capturing = false;
            co_return stream;
        } catch (const WebRtcError &e) {
            checkAlive(self);
            _capturing = false;
            // Cancelled in the desktop's dialog, or a service that is not there: a smaller
            // request would ask the user again, or fail the same way.
            if (e.kind() != WebRtcError::Failed || i + 1 == requests.size())
                throw;
            qCDebug(lcWebRtc) << "Screen capture request" << i + 1 << "failed:" << e.what();
        } catch (const std::exception &e) {
            checkAlive(self);
            if (i + 1 == requests.size())
                throw;
            qCDebug(lcWebRtc) << "Screen capture request" << i + 1 << "failed:" << e.what();
        }
    }
}

QCoro::Task<MediaStreamPtr> WebRtcManager::startScreenCapture(bool audio, bool microphone,
                                                              bool systemAudio, int fps,
                                                              std::optional<QString> sourceId)
{
    QPointer<WebRtcManager> self(this);
    Engine *engine = &this->engine();
    const bool withSystemAudio = audio && systemAudio;

    MediaStreamPtr display = co_await captureScreen(engine, withSystemAudio, fps, sourceId);

    MediaStreamPtr systemSound;
    if (withSystemAudio && display->getAudioTracks().empty()) {
        bool firstFailed = false;
        try {
            systemSound = co_await engine->getUserMedia(systemSoundConstraints());
        } catch (const std::exception &e) {
            firstFailed = true;
            qCDebug(lcWebRtc) << "System sound capture failed:" << e.what();
        }
        checkAlive(self);
        if (firstFailed) {
            try {
                Constraints plain = Constraints::object();
                plain["audio"] = true;
                plain["video"] = false;
                systemSound = co_await engine->getUserMedia(plain);
            } catch (const std::exception &e) {
                qCWarning(lcWebRtc).noquote() << QStringLiteral("Audio capture fallback error: ") +
                                                     QString::fromUtf8(e.what());
            }
            checkAlive(self);
        }
        if (systemSound)
            co_await addAudioTracks(systemSound, display);
        checkAlive(self);
    }

    MediaStreamPtr mic;
    if (microphone) {
        try {
            mic = co_await engine->getUserMedia(microphoneConstraints());
            checkAlive(self);
            co_await addAudioTracks(mic, display);
        } catch (const std::exception &e) {
            checkAlive(self);
            qCWarning(lcWebRtc).noquote()
                << QStringLiteral("Microphone capture error: ") + QString::fromUtf8(e.what());
        }
        checkAlive(self);
    }

    _displayStream = display;
    _systemAudioStream = systemSound;
    _microphoneStream = mic;

    auto pc = co_await engine->createPeerConnection(configuration(engine->options().stunServer),
                                                    Constraints::object());
    checkAlive(self);
    _peerConnection = pc;
    _watchConnection(pc);

    // Audio senders first, then video, each track once, all in the display stream.
    std::vector<MediaStreamTrackPtr> tracks = display->getTracks();
    for (const auto &stream : std::vector<MediaStreamPtr>{systemSound, mic}) {
        if (stream) {
            const auto audioTracks = stream->getAudioTracks();
            tracks.insert(tracks.end(), audioTracks.begin(), audioTracks.end());
        }
    }
    std::set<QString> seen;
    const std::vector<MediaStreamPtr> inDisplay{display};
    for (const auto &track : tracks) {
        if (!seen.insert(track->id()).second)
            continue;
        co_await pc->addTrack(track, inDisplay);
        checkAlive(self);
    }

    co_await tuneVideoEncoders(pc, fps);
    checkAlive(self);

    // Installed before the local description: gathering starts with it, and no candidate may be
    // missed.
    pc->onIceCandidate =
        [client = QPointer<SignalingClient>(_signalingClient)](const RTCIceCandidate &candidate) {
            if (!client)
                return;
            Json payload = Json::object();
            payload["candidate"] =
                candidate.candidate ? Json(candidate.candidate->toStdString()) : Json();
            payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json();
            payload["sdpMLineIndex"] =
                candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
            client->send(SignalMessage(QStringLiteral("ice"), {.payload = payload}));
        };

    co_await preferH264(engine, pc);
    checkAlive(self);

    Constraints offerConstraints = Constraints::object();
    offerConstraints["offerToReceiveAudio"] = 0;
    offerConstraints["offerToReceiveVideo"] = 0;
    const RTCSessionDescription offer = co_await pc->createOffer(offerConstraints);
    checkAlive(self);

    // Opus is mono at a low rate unless the offer asks otherwise; the engine writes the FEC flag
    // on the Opus format line, which is where stereo and the bit rate belong too.
    QString sdp = offer.sdp;
    sdp.replace(QStringLiteral("useinbandfec=1"),
                QStringLiteral("useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=192000"));
    // Named: g++ 12 destroys a braced temporary inside a co_await twice.
    const RTCSessionDescription local{sdp, offer.type};
    co_await pc->setLocalDescription(local);
    checkAlive(self);

    if (_signalingClient) {
        Json payload = Json::object();
        payload["sdp"] = sdp.toStdString();
        payload["type"] = offer.type.toStdString();
        _signalingClient->send(SignalMessage(QStringLiteral("offer"), {.payload = payload}));
    }
    co_return display;
}

QCoro::Task<> WebRtcManager::tuneVideoEncoders(RTCPeerConnectionPtr pc, int fps)
{
    // A screen is read, not watched: keep the frame rate and give up resolution under load.
    try {
        for (const auto &sender : co_await pc->getSenders()) {
            if (!sender || !isVideo(sender->track()))
                continue;
            RTCRtpParameters parameters = sender->parameters();
            for (auto &encoding : parameters.encodings) {
                encoding.maxFramerate = fps;
                encoding.maxBitrate = maxVideoBitrate;
                encoding.minBitrate = minVideoBitrate;
            }
            parameters.degradationPreference = QStringLiteral("maintain-framerate");
            co_await sender->setParameters(parameters);
        }
    } catch (const std::exception &e) {
        qCDebug(lcWebRtc) << "Tuning the video encoder failed:" << e.what();
    }
}

QCoro::Task<> WebRtcManager::preferH264(Engine *engine, RTCPeerConnectionPtr pc)
{
    try {
        for (const auto &transceiver : co_await pc->getTransceivers()) {
            if (!transceiver || !transceiver->sender() || !isVideo(transceiver->sender()->track()))
                continue;
            const auto capabilities =
                co_await engine->getRtpSenderCapabilities(QStringLiteral("video"));
            std::vector<RTCRtpCodecCapability> h264;
            for (const auto &codec : capabilities.codecs) {
                if (codec.mimeType.toLower() == QLatin1String("video/h264"))
                    h264.push_back(codec);
            }
            if (!h264.empty())
                co_await transceiver->setCodecPreferences(h264);
        }
    } catch (const std::exception &e) {
        qCDebug(lcWebRtc) << "Preferring H.264 failed:" << e.what();
    }
}

void WebRtcManager::setMicrophoneEnabled(bool enabled)
{
    if (!_microphoneStream)
        return;
    for (const auto &track : _microphoneStream->getAudioTracks())
        track->setEnabled(enabled);
}

void WebRtcManager::setSystemAudioEnabled(bool enabled)
{
    // The display stream also holds the microphone's tracks; they follow their own switch only.
    std::set<QString> microphoneTracks;
    if (_microphoneStream) {
        for (const auto &track : _microphoneStream->getAudioTracks())
            microphoneTracks.insert(track->id());
    }
    for (const auto &stream : {_displayStream, _systemAudioStream}) {
        if (!stream)
            continue;
        for (const auto &track : stream->getAudioTracks()) {
            if (!microphoneTracks.count(track->id()))
                track->setEnabled(enabled);
        }
    }
}
