#include "core/webrtc/webrtc_manager.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"

#include <QDateTime>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcWebRtc, "glimmora.webrtc")

using namespace rtc;

namespace {

// A member that must be text when present; null counts as absent, as a browser writes it.
std::optional<QString> optionalText(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw WebRtcError(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<int> optionalInt(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw WebRtcError(std::string("\"") + key + "\" is not an integer");
    const auto value = it->get<long long>();
    if (value < 0 || value > std::numeric_limits<int>::max())
        throw WebRtcError(std::string("\"") + key + "\" is out of range");
    return int(value);
}

const Json &requireObject(const Json &payload, const char *what)
{
    if (!payload.is_object())
        throw WebRtcError(std::string(what) + " payload is not an object");
    return payload;
}

RTCSessionDescription descriptionFrom(const Json &payload, const char *what)
{
    requireObject(payload, what);
    auto sdp = optionalText(payload, "sdp");
    auto type = optionalText(payload, "type");
    return {sdp.value_or(QString()), type.value_or(QString())};
}

// What the three remote handlers of one handleOffer() share.
struct RemoteState
{
    MediaStreamPtr current;
};

void enableAudio(const MediaStreamPtr &stream)
{
    for (const auto &track : stream->getAudioTracks())
        track->setEnabled(true);
}

// Runs for each remote track, detached: it may interleave with handleOffer() and with itself.
QCoro::Task<> handleRemoteTrack(Engine *engine, std::shared_ptr<RemoteState> state,
                                WebRtcManager::StreamCallback onRemoteStream, RTCTrackEvent event)
{
    try {
        event.track->setEnabled(true);
        MediaStreamPtr stream;
        if (!event.streams.empty()) {
            stream = event.streams.front();
            state->current = stream;
        } else if (state->current) {
            stream = state->current;
        } else {
            const QString label = QStringLiteral("remote_stream_") +
                                  QString::number(QDateTime::currentMSecsSinceEpoch());
            stream = co_await engine->createLocalMediaStream(label);
            state->current = stream;
        }
        if (!stream->getTrackById(event.track->id())) {
            try {
                co_await stream->addTrack(event.track);
            } catch (const std::exception &e) {
                qCDebug(lcWebRtc) << "Adding a remote track to its stream failed:" << e.what();
            }
        }
        enableAudio(stream);
        if (onRemoteStream)
            onRemoteStream(stream);
    } catch (const std::exception &e) {
        qCWarning(lcWebRtc) << "Remote track handling failed:" << e.what();
    }
}

} // namespace

WebRtcManager::WebRtcManager(SignalingClient *signalingClient, Engine *engine, QObject *parent)
    : QObject(parent), _signalingClient(signalingClient), _engine(engine)
{}

WebRtcManager::~WebRtcManager() = default;

Engine &WebRtcManager::engine() const
{
    Engine *engine = _engine ? _engine : Engine::instance();
    if (!engine)
        throw WebRtcError("the media engine has not been initialised");
    return *engine;
}

RTCConfiguration WebRtcManager::configuration(const QString &stunServer)
{
    RTCConfiguration config;
    if (!stunServer.isEmpty())
        config.iceServers.push_back({{stunServer}});
    config.sdpSemantics = QStringLiteral("unified-plan");
    return config;
}

QCoro::Task<RTCSessionDescription>
WebRtcManager::handleOffer(Json offer, CandidateCallback onCandidate, StreamCallback onRemoteStream)
{
    Engine *engine = &this->engine();
    auto pc = co_await engine->createPeerConnection(configuration(engine->options().stunServer),
                                                    Constraints::object());
    _peerConnection = pc;

    auto state = std::make_shared<RemoteState>();
    pc->onIceCandidate = [onCandidate](const RTCIceCandidate &candidate) {
        if (onCandidate)
            onCandidate(candidate);
    };
    pc->onTrack = [engine, state, onRemoteStream](const RTCTrackEvent &event) {
        handleRemoteTrack(engine, state, onRemoteStream, event);
    };
    pc->onAddStream = [state, onRemoteStream](const MediaStreamPtr &stream) {
        state->current = stream;
        enableAudio(stream);
        if (onRemoteStream)
            onRemoteStream(stream);
    };

    co_await pc->setRemoteDescription(descriptionFrom(offer, "offer"));
    Constraints constraints = {{"offerToReceiveAudio", 1}, {"offerToReceiveVideo", 1}};
    auto answer = co_await pc->createAnswer(constraints);
    co_await pc->setLocalDescription(answer);
    co_return answer;
}

QCoro::Task<> WebRtcManager::handleAnswer(Json answer)
{
    auto pc = _peerConnection;
    if (!pc)
        co_return;
    co_await pc->setRemoteDescription(descriptionFrom(answer, "answer"));
}

QCoro::Task<> WebRtcManager::addCandidate(Json payload)
{
    auto pc = _peerConnection;
    if (!pc)
        co_return;
    requireObject(payload, "candidate");
    RTCIceCandidate candidate;
    candidate.candidate = optionalText(payload, "candidate");
    candidate.sdpMid = optionalText(payload, "sdpMid");
    candidate.sdpMLineIndex = optionalInt(payload, "sdpMLineIndex");
    co_await pc->addCandidate(candidate);
}

QCoro::Task<> WebRtcManager::dispose()
{
    // Keep our own references: the fields are cleared below whatever happens.
    const MediaStreamPtr streams[] = {_displayStream, _systemAudioStream, _microphoneStream};
    const auto pc = _peerConnection;
    try {
        for (const auto &stream : streams) {
            if (!stream)
                continue;
            for (const auto &track : stream->getTracks())
                track->stop(); // not awaited: a capture may take a while to let go
            co_await stream->dispose();
        }
        if (pc) {
            co_await pc->close();
            co_await pc->dispose();
        }
    } catch (const std::exception &e) {
        qCDebug(lcWebRtc) << "Disposing the media connection failed:" << e.what();
    }
    _peerConnection.reset();
    _displayStream.reset();
    _systemAudioStream.reset();
    _microphoneStream.reset();
}
