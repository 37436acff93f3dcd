// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sending end of a connection: capture, the connection that offers it, the live switches.
#include "core/webrtc/sending_connection.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"
#include "core/webrtc/webrtc_manager_p.h"

#include <QPointer>
#include <set>
#include <utility>

using glimmora::Json;
using namespace rtc;
using webrtc_detail::live;

namespace {

constexpr int maxVideoBitrate = 6000000;
constexpr int minVideoBitrate = 1000000;

// The connection was disposed or went away while a step was waiting: it gets nothing more,
// nothing is sent on its behalf, and the caller gets an error. The same rule as the receiving
// side's.
void checkAlive(const QPointer<SendingConnection> &self)
{
    if (!live(self))
        throw WebRtcError(webrtc_detail::disposedMeanwhile);
}

// The same after a wait that brought streams only the coroutine holds: dispose() could not see
// them, so they are stopped here.
QCoro::Task<> ensureLive(QPointer<SendingConnection> self, std::vector<MediaStreamPtr> held)
{
    if (live(self))
        co_return;
    co_await webrtc_detail::release(std::move(held), {});
    throw WebRtcError(webrtc_detail::disposedMeanwhile);
}

// System sound is asked for with all processing off but gain control: what the computer plays is
// already clean, and cancelling it as an echo would remove exactly what is shared.
// Sound only, with the given mandatory processing flags.
Constraints soundOnly(Constraints mandatory)
{
    Constraints audio = Constraints::object();
    audio["mandatory"] = std::move(mandatory);
    audio["optional"] = Constraints::array();
    Constraints c = Constraints::object();
    c["audio"] = audio;
    c["video"] = false;
    return c;
}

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
    return soundOnly(std::move(mandatory));
}

Constraints microphoneConstraints()
{
    Constraints mandatory = Constraints::object();
    mandatory["googEchoCancellation"] = "true";
    mandatory["googNoiseSuppression"] = "true";
    mandatory["googAutoGainControl"] = "true";
    return soundOnly(std::move(mandatory));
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

SendingConnection::SendingConnection(Engine *engine, QObject *parent)
    : MediaConnection(engine, parent)
{}

SendingConnection::~SendingConnection()
{
    // Dropped without dispose(): nothing may keep running on the connection's behalf.
    if (!_disposed &&
        (_peerConnection || _displayStream || _systemAudioStream || _microphoneStream))
        webrtc_detail::release({_displayStream, _systemAudioStream, _microphoneStream},
                               std::exchange(_peerConnection, {}));
}

std::vector<MediaStreamPtr> SendingConnection::_takeLocalMedia()
{
    // A capture still asking the user (the desktop's dialog) is called off with the share.
    if (std::exchange(_capturing, false)) {
        if (Engine *engine = _engine ? _engine : Engine::instance())
            engine->cancelCaptures();
    }
    return {std::exchange(_displayStream, {}), std::exchange(_systemAudioStream, {}),
            std::exchange(_microphoneStream, {})};
}

void SendingConnection::_checkRemote(const char *what) const
{
    // Our offer has not gone anywhere yet (the receiver is still proving itself): whatever
    // answers it now has no business doing so, and an answer would start the capture.
    if (_holdingSignals)
        throw WebRtcError(std::string(what) + " came before the offer was sent");
}

QCoro::Task<> SendingConnection::handleAnswer(Json answer)
{
    auto pc = _peerConnection;
    if (!pc || _disposed)
        co_return;
    _checkRemote("an answer");
    co_await webrtc_detail::unlessDisposed(
        this, pc->setRemoteDescription(webrtc_detail::descriptionFrom(answer, "answer")));
}

QCoro::Task<MediaStreamPtr> SendingConnection::startScreenCapture(CaptureRequest request)
{
    if (_disposed)
        throw WebRtcError("the media connection has been disposed");
    // The frame rate, the monitor and the sounds are fixed for the life of a manager; a second
    // capture would replace the first one's stream and connection without closing them.
    if (std::exchange(_captureStarted, true))
        throw WebRtcError("this media connection has already started its capture");
    QPointer<SendingConnection> self(this);
    Engine *engine = &this->engine();
    const int fps = request.fps;

    Captured captured = co_await captureAll(engine, std::move(request));
    _displayStream = captured.display;
    _systemAudioStream = captured.systemSound;
    _microphoneStream = captured.microphone;
    _microphoneError = captured.microphoneError;

    auto pc = co_await connectTracks(engine);
    checkAlive(self);
    co_await tuneVideoEncoders(pc, fps);
    checkAlive(self);
    // Installed before the local description: gathering starts with it, and no candidate may be
    // missed.
    emitCandidates(pc);
    co_await preferH264(engine, pc);
    checkAlive(self);
    const RTCSessionDescription offer = co_await makeOffer(pc);
    checkAlive(self);
    _emit(offer);
    co_return captured.display;
}

QCoro::Task<SendingConnection::Captured> SendingConnection::captureAll(Engine *engine,
                                                                       CaptureRequest request)
{
    QPointer<SendingConnection> self(this);
    const bool systemAudio = request.systemAudio;
    const bool microphone = request.microphone;
    Captured captured;
    captured.display = co_await captureScreen(engine, systemAudio, request.fps,
                                              std::move(request.sourceId), request.screenSize);

    // A screen capture that brought its own sound needs no separate one.
    if (systemAudio && captured.display->getAudioTracks().empty()) {
        captured.systemSound = co_await captureSystemSound(engine);
        co_await ensureLive(self, captured.streams());
        if (captured.systemSound)
            co_await addAudioTracks(captured.systemSound, captured.display);
        co_await ensureLive(self, captured.streams());
    }

    if (microphone) {
        QString error;
        captured.microphone = co_await captureMicrophone(engine, &error);
        co_await ensureLive(self, captured.streams());
        if (captured.microphone)
            co_await addAudioTracks(captured.microphone, captured.display);
        co_await ensureLive(self, captured.streams());
        captured.microphoneError = error;
    }
    co_return captured;
}

QCoro::Task<MediaStreamPtr> SendingConnection::captureScreen(Engine *engine, bool systemAudio,
                                                             int fps,
                                                             std::optional<QString> sourceId,
                                                             QSize screenSize)
{
    QPointer<SendingConnection> self(this);
    Constraints video = frameRateOnly(fps);
    bool makesMonitor = false;
    try {
        // Named, not braced inside the co_await: g++ 12 cannot keep a braced list across it.
        std::vector<DesktopSource::Type> screens{DesktopSource::Type::Screen,
                                                 DesktopSource::Type::VirtualScreen};
        const auto sources = co_await engine->getDesktopSources(screens);
        checkAlive(self);
        for (const auto &source : sources) {
            if (sourceId && source.id == *sourceId) {
                Constraints exact = Constraints::object();
                exact["exact"] = source.id.toStdString();
                Constraints withSource = Constraints::object();
                withSource["deviceId"] = exact;
                withSource["mandatory"] = video["mandatory"];
                makesMonitor = source.type == DesktopSource::Type::VirtualScreen;
                if (makesMonitor && screenSize.isValid()) {
                    withSource["width"] = screenSize.width();
                    withSource["height"] = screenSize.height();
                }
                video = withSource;
                break;
            }
        }
    } catch (const std::exception &e) {
        checkAlive(self);
        qCDebug(lcWebRtc) << "Listing the screens failed:" << e.what();
    }

    // Each request asks for less than the one before; only the last one's failure counts. A
    // monitor for the TV that cannot be made is not replaced by the main screen: the user chose
    // to keep that one to themselves.
    std::vector<Constraints> requests = {screenRequest(systemAudio, video)};
    if (!makesMonitor) {
        requests.push_back(screenRequest(false, frameRateOnly(fps)));
        requests.push_back(screenRequest(false, true));
    }
    for (size_t i = 0;; ++i) {
        MediaStreamPtr stream;
        try {
            _capturing = true;
            stream = co_await engine->getDisplayMedia(requests[i]);
            if (self)
                _capturing = false;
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
            _capturing = false;
            if (i + 1 == requests.size())
                throw;
            qCDebug(lcWebRtc) << "Screen capture request" << i + 1 << "failed:" << e.what();
        }
        if (stream) {
            // Named: g++ 12 cannot keep a braced list across a co_await.
            std::vector<MediaStreamPtr> held{stream};
            co_await ensureLive(self, std::move(held));
            co_return stream;
        }
    }
}

QCoro::Task<bool> SendingConnection::fitScreen(QSize size)
{
    const MediaStreamPtr display = _displayStream;
    if (!display || !size.isValid() || size.isEmpty())
        co_return false;
    const auto tracks = display->getVideoTracks();
    if (tracks.empty())
        co_return false;
    Constraints constraints = Constraints::object();
    constraints["width"] = size.width();
    constraints["height"] = size.height();
    try {
        co_await tracks.front()->applyConstraints(constraints);
    } catch (const WebRtcError &e) {
        qCDebug(lcWebRtc) << "The shared screen keeps its size:" << e.what();
        co_return false;
    }
    co_return true;
}

QCoro::Task<MediaStreamPtr> SendingConnection::captureSystemSound(Engine *engine)
{
    try {
        co_return co_await engine->getUserMedia(systemSoundConstraints(),
                                                SoundSource::SystemOutput);
    } catch (const std::exception &e) {
        qCDebug(lcWebRtc) << "System sound capture failed:" << e.what();
    }
    try {
        Constraints plain = Constraints::object();
        plain["audio"] = true;
        plain["video"] = false;
        co_return co_await engine->getUserMedia(plain, SoundSource::SystemOutput);
    } catch (const std::exception &e) {
        qCWarning(lcWebRtc).noquote()
            << QStringLiteral("Audio capture fallback error: ") + QString::fromUtf8(e.what());
    }
    co_return MediaStreamPtr();
}

QCoro::Task<MediaStreamPtr> SendingConnection::captureMicrophone(Engine *engine, QString *error)
{
    try {
        co_return co_await engine->getUserMedia(microphoneConstraints(), SoundSource::Microphone);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        qCWarning(lcWebRtc).noquote() << QStringLiteral("Microphone capture error: ") + *error;
    }
    co_return MediaStreamPtr();
}

QCoro::Task<RTCPeerConnectionPtr> SendingConnection::connectTracks(Engine *engine)
{
    QPointer<SendingConnection> self(this);
    auto pc = co_await engine->createPeerConnection(configuration(engine->options().stunServer),
                                                    Constraints::object());
    if (!live(self)) {
        // dispose() could not see this connection: it is ours to close.
        std::vector<MediaStreamPtr> none;
        co_await webrtc_detail::release(std::move(none), pc);
        throw WebRtcError(webrtc_detail::disposedMeanwhile);
    }
    _peerConnection = pc;
    _watchConnection(pc);

    // Audio senders first, then video, each track once, all in the display stream.
    const MediaStreamPtr display = _displayStream;
    std::vector<MediaStreamTrackPtr> tracks = display->getTracks();
    for (const auto &stream : {_systemAudioStream, _microphoneStream}) {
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
    co_return pc;
}

void SendingConnection::emitCandidates(const RTCPeerConnectionPtr &pc)
{
    pc->onIceCandidate = [self =
                              QPointer<SendingConnection>(this)](const RTCIceCandidate &candidate) {
        if (live(self))
            self->_emit(candidate);
    };
}

QString SendingConnection::withStereoOpus(QString sdp)
{
    return sdp.replace(
        QStringLiteral("useinbandfec=1"),
        QStringLiteral("useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=192000"));
}

QCoro::Task<RTCSessionDescription> SendingConnection::makeOffer(RTCPeerConnectionPtr pc)
{
    QPointer<SendingConnection> self(this);
    Constraints offerConstraints = Constraints::object();
    offerConstraints["offerToReceiveAudio"] = 0;
    offerConstraints["offerToReceiveVideo"] = 0;
    const RTCSessionDescription offer = co_await pc->createOffer(offerConstraints);
    checkAlive(self);
    // Named: g++ 12 destroys a braced temporary inside a co_await twice.
    const RTCSessionDescription local{withStereoOpus(offer.sdp), offer.type};
    co_await pc->setLocalDescription(local);
    co_return local;
}

void SendingConnection::_emit(const Outgoing &outgoing)
{
    if (_holdingSignals) {
        _held.push_back(outgoing);
        return;
    }
    if (const auto *candidate = std::get_if<RTCIceCandidate>(&outgoing)) {
        Q_EMIT candidateReady(*candidate);
        return;
    }
    // Whoever hears the signal may dispose of the connection from within it.
    QPointer<SendingConnection> self(this);
    Q_EMIT offerReady(std::get<RTCSessionDescription>(outgoing));
    // The offer is out: the capture and the encoder start during the round trip, not after it.
    if (live(self) && _peerConnection)
        _peerConnection->startSending();
}

void SendingConnection::releaseSignaling()
{
    _holdingSignals = false;
    QPointer<SendingConnection> self(this);
    for (const Outgoing &outgoing : std::exchange(_held, {})) {
        if (!live(self))
            return;
        _emit(outgoing);
    }
}

QCoro::Task<> SendingConnection::tuneVideoEncoders(RTCPeerConnectionPtr pc, int fps)
{
    // A screen is read, not watched: keep the frame rate and give up resolution under load.
    QPointer<SendingConnection> self(this);
    try {
        for (const auto &sender : co_await pc->getSenders()) {
            if (!live(self))
                co_return;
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

QCoro::Task<> SendingConnection::preferH264(Engine *engine, RTCPeerConnectionPtr pc)
{
    QPointer<SendingConnection> self(this);
    try {
        for (const auto &transceiver : co_await pc->getTransceivers()) {
            if (!live(self))
                co_return;
            if (!transceiver || !transceiver->sender() || !isVideo(transceiver->sender()->track()))
                continue;
            const auto capabilities =
                co_await engine->getRtpSenderCapabilities(QStringLiteral("video"));
            if (!live(self))
                co_return;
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

void SendingConnection::setMicrophoneEnabled(bool enabled)
{
    if (!_microphoneStream)
        return;
    for (const auto &track : _microphoneStream->getAudioTracks())
        track->setEnabled(enabled);
}

void SendingConnection::setSystemAudioEnabled(bool enabled)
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
