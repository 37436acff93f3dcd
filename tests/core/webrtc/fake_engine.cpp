// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fake_engine.h"

#include <QCoro/QCoroTimer>

namespace {
QString dump(const rtc::Constraints &c)
{
    // Constraints are logged as their JSON text, so tests compare them as strings.
    return QString::fromStdString(c.dump());
}
} // namespace

void FakeTrack::setEnabled(bool enabled)
{
    _enabled = enabled;
    // Recorded without a step, so this call is never suspended, refused or counted.
    _engine->record(QStringLiteral("track.setEnabled %1 %2").arg(_id).arg(enabled));
}

QCoro::Task<> FakeTrack::setVolume(double gain)
{
    // Track operations only pass through the engine's step. That logs them, may suspend them and
    // may throw per the engine's sets; no volume is kept.
    co_await _engine->step(QStringLiteral("track.setVolume"),
                           _id + QLatin1Char(' ') + QString::number(gain));
    co_return;
}

QCoro::Task<> FakeTrack::applyConstraints(nlohmann::ordered_json constraints)
{
    // The id is followed by the constraints as compact JSON.
    co_await _engine->step(QStringLiteral("track.applyConstraints"),
                           _id + QLatin1Char(' ') + QString::fromStdString(constraints.dump()));
}

QCoro::Task<> FakeTrack::stop()
{
    co_await _engine->step(QStringLiteral("track.stop"), _id);
    co_return;
}

QCoro::Task<> FakeTrack::dispose()
{
    co_await _engine->step(QStringLiteral("track.dispose"), _id);
    co_return;
}

QCoro::Task<> FakeStream::addTrack(rtc::MediaStreamTrackPtr track)
{
    // The step runs first, so a refused or failing addTrack leaves the stream without the track.
    co_await _engine->step(QStringLiteral("stream.addTrack"),
                           id() + QLatin1Char(' ') + track->id());
    co_await rtc::MediaStream::addTrack(track);
}

QCoro::Task<> FakeStream::dispose()
{
    co_await _engine->step(QStringLiteral("stream.dispose"), id());
    // The base dispose runs only if the step did not throw.
    co_await rtc::MediaStream::dispose();
}

FakeSender::FakeSender(FakeEngine *engine, rtc::MediaStreamTrackPtr track, int encodings)
    : _engine(engine), _track(std::move(track))
{
    // Starts with `encodings` empty encodings. addTrack passes the engine's senderEncodings here.
    _parameters.encodings.resize(size_t(encodings));
}

QCoro::Task<> FakeSender::setParameters(rtc::RTCRtpParameters p)
{
    QStringList encodings;
    for (const auto &e : p.encodings) {
        // Absent fields print as '-', e.g. {fps=30 max=- min=- scale=2}.
        encodings << QStringLiteral("{fps=%1 max=%2 min=%3 scale=%4}")
                         .arg(e.maxFramerate ? QString::number(*e.maxFramerate)
                                             : QStringLiteral("-"),
                              e.maxBitrate ? QString::number(*e.maxBitrate) : QStringLiteral("-"),
                              e.minBitrate ? QString::number(*e.minBitrate) : QStringLiteral("-"),
                              e.scaleResolutionDownBy ? QString::number(*e.scaleResolutionDownBy)
                                                      : QStringLiteral("-"));
    }
    co_await _engine->step(QStringLiteral("sender.setParameters"),
                           _track->id() + QLatin1Char(' ') +
                               p.degradationPreference.value_or(QStringLiteral("-")) +
                               QLatin1Char(' ') + encodings.join(QLatin1Char(',')));
    // Parameters are stored only after the step succeeds, so a rejected call keeps the previous
    // ones.
    _parameters = p;
    co_return;
}

QCoro::Task<> FakeTransceiver::setCodecPreferences(std::vector<rtc::RTCRtpCodecCapability> codecs)
{
    QStringList names;
    for (const auto &c : codecs)
        names << c.mimeType + QLatin1Char(';') + c.sdpFmtpLine.value_or(QString());
    co_await _engine->step(QStringLiteral("setCodecPreferences"), _sender->track()->id() +
                                                                      QLatin1Char(' ') +
                                                                      names.join(QLatin1Char(',')));
    co_return;
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createOffer(rtc::Constraints c)
{
    co_await step(QStringLiteral("createOffer"), dump(c));
    // The SDP text comes from the engine whatever the constraints are; createAnswer does the same
    // with answerSdp.
    co_return rtc::RTCSessionDescription{_engine->offerSdp, QStringLiteral("offer")};
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createAnswer(rtc::Constraints c)
{
    co_await step(QStringLiteral("createAnswer"), dump(c));
    co_return rtc::RTCSessionDescription{_engine->answerSdp, QStringLiteral("answer")};
}

QCoro::Task<> FakePeerConnection::setLocalDescription(rtc::RTCSessionDescription d)
{
    // This goes through the connection's step, so it throws if the connection is closed before or
    // during a suspension.
    co_await step(QStringLiteral("setLocalDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _local = d;
    // With connectsOnAnswer, both a local answer (answering side) and a remote answer (offering
    // side) report connected. Offers never do.
    if (d.type == QLatin1String("answer") && _engine->connectsOnAnswer)
        fireConnectionState(QStringLiteral("connected"));
    co_return;
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(rtc::RTCSessionDescription d)
{
    co_await step(QStringLiteral("setRemoteDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _remote = d;
    // Either side's link stands once both descriptions are in, as on a LAN.
    if (d.type == QLatin1String("answer") && _engine->connectsOnAnswer)
        fireConnectionState(QStringLiteral("connected"));
    co_return;
}

QCoro::Task<> FakePeerConnection::addCandidate(rtc::RTCIceCandidate c)
{
    co_await step(
        QStringLiteral("addCandidate"),
        QStringLiteral("%1|%2|%3")
            .arg(c.candidate.value_or(QStringLiteral("<none>")),
                 c.sdpMid.value_or(QStringLiteral("<none>")),
                 c.sdpMLineIndex ? QString::number(*c.sdpMLineIndex) : QStringLiteral("<none>")));
    co_return;
}

QCoro::Task<std::shared_ptr<rtc::RTCRtpSender>>
FakePeerConnection::addTrack(rtc::MediaStreamTrackPtr track,
                             std::vector<rtc::MediaStreamPtr> streams)
{
    QStringList ids;
    for (const auto &s : streams)
        ids << s->id();
    co_await step(QStringLiteral("addTrack"), track->id() + QStringLiteral(" [") +
                                                  ids.join(QLatin1Char(',')) + QLatin1Char(']'));
    // Each addTrack adds one sender with its transceiver. getSenders and getTransceivers list them
    // in insertion order.
    auto sender = std::make_shared<FakeSender>(_engine, track, _engine->senderEncodings);
    transceivers.push_back(std::make_shared<FakeTransceiver>(_engine, sender));
    co_return sender;
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpSender>>> FakePeerConnection::getSenders()
{
    co_await step(QStringLiteral("getSenders"));
    std::vector<std::shared_ptr<rtc::RTCRtpSender>> senders;
    for (const auto &t : transceivers)
        senders.push_back(t->sender());
    co_return senders;
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>>
FakePeerConnection::getTransceivers()
{
    co_await step(QStringLiteral("getTransceivers"));
    // The FakeTransceiver pointers are converted to the base transceiver pointer type.
    co_return std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>(transceivers.begin(),
                                                                   transceivers.end());
}

void FakePeerConnection::fireConnectionState(const QString &state)
{
    // Events are dropped after close, or when no handler is set.
    if (!closed && onConnectionStateChange)
        onConnectionStateChange(state);
}

void FakePeerConnection::fireMediaError(const QString &text)
{
    if (!closed && onMediaError)
        onMediaError(text);
}

QCoro::Task<> FakePeerConnection::close()
{
    closed = true; // events and pending operations end at once, as on a real connection
    // Calls the engine step directly, so closing twice does not throw. Setting closed first makes
    // any step of this connection that is suspended throw when it resumes.
    co_await _engine->step(QStringLiteral("pc.close"));
}

QCoro::Task<> FakePeerConnection::dispose()
{
    // Also bypasses the closed check. Because closed is set only after the step, a refused dispose
    // leaves the connection usable.
    co_await _engine->step(QStringLiteral("pc.dispose"));
    closed = true;
    disposed = true;
}

QCoro::Task<> FakePeerConnection::step(const QString &operation, const QString &details)
{
    // Checked both before and after the engine step, so a close during a suspension turns the
    // pending operation into an error.
    if (closed)
        throw rtc::WebRtcError(operation.toStdString() + " on a closed connection");
    co_await _engine->step(operation, details);
    if (closed)
        throw rtc::WebRtcError(operation.toStdString() + ": the connection was closed meanwhile");
}

FakeEngine::FakeEngine()
{
    // The engine options get a STUN server under the reserved .invalid domain.
    _options.stunServer = QStringLiteral("stun:stun.test.invalid:3478");
}

// Synchronous counterpart of step: it logs and checks without suspending, for calls that are not
// coroutines.
void FakeEngine::call(const QString &operation, const QString &details)
{
    record(details.isEmpty() ? operation : operation + QLatin1Char(' ') + details);
    check(operation);
}

void FakeEngine::check(const QString &operation)
{
    // The per-name count grows even when the call then throws, so "#n" counts attempts, starting
    // at 1.
    const int n = ++_calls[operation];
    // A set entry either names the operation for every call or uses "name#n" for only the n-th;
    // e.g. "createOffer#2" hits only the second createOffer. The sets are tried as refusing,
    // cancelling, unavailable, then failing, and the first match picks the error.
    if (refusing.contains(operation) ||
        refusing.contains(operation + QLatin1Char('#') + QString::number(n)))
        throw rtc::NotAllowedError(operation.toStdString() + " refused (test)");
    const auto named = [&](const QSet<QString> &set) {
        return set.contains(operation) ||
               set.contains(operation + QLatin1Char('#') + QString::number(n));
    };
    if (named(cancelling))
        throw rtc::WebRtcError(operation.toStdString() + " cancelled (test)",
                               rtc::WebRtcError::Cancelled);
    if (named(unavailable))
        throw rtc::WebRtcError(operation.toStdString() + " unavailable (test)",
                               rtc::WebRtcError::Unavailable);
    if (failing.contains(operation) ||
        failing.contains(operation + QLatin1Char('#') + QString::number(n)))
        throw rtc::WebRtcError(operation.toStdString() + " failed (test)");
}

QCoro::Task<> FakeEngine::step(const QString &operation, const QString &details)
{
    record(details.isEmpty() ? operation : operation + QLatin1Char(' ') + details);
    // When suspending, onSuspend sees the operation first. waiting counts the steps parked at the
    // zero sleep, which yields once to the event loop so tests can act mid-operation.
    if (suspending) {
        if (onSuspend)
            onSuspend(operation);
        ++waiting;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        --waiting;
    }
    // The check runs after resuming, so sets changed during a suspension still apply.
    check(operation);
}

QCoro::Task<rtc::RTCPeerConnectionPtr>
FakeEngine::createPeerConnection(rtc::RTCConfiguration configuration, rtc::Constraints constraints)
{
    QStringList urls;
    // The urls of every ICE server are merged into one comma-joined list.
    for (const auto &server : configuration.iceServers)
        urls << server.urls;
    co_await step(
        QStringLiteral("createPeerConnection"),
        QStringLiteral("[%1] %2 %3")
            .arg(urls.join(QLatin1Char(',')), configuration.sdpSemantics, dump(constraints)));
    auto pc = std::make_shared<FakePeerConnection>(this);
    pc->configuration = configuration;
    pc->constraints = constraints;
    // The new connection is both remembered as the last one and added to connections.
    lastPeerConnection = pc;
    connections.push_back(pc);
    co_return pc;
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::createLocalMediaStream(QString label)
{
    co_await step(QStringLiteral("createLocalMediaStream"), label);
    co_return stream(label);
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::getDisplayMedia(rtc::Constraints c)
{
    co_await step(QStringLiteral("getDisplayMedia"), dump(c));
    // Filled without the recording addTrack: the engine fills its own streams.
    auto stream = this->stream(QStringLiteral("display"));
    if (displayHasAudio) {
        co_await stream->rtc::MediaStream::addTrack(
            track(QStringLiteral("screen-audio"), QStringLiteral("audio")));
    }
    co_await stream->rtc::MediaStream::addTrack(
        track(QStringLiteral("screen-video"), QStringLiteral("video")));
    co_return stream;
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::getUserMedia(rtc::Constraints c,
                                                          rtc::SoundSource source)
{
    const bool microphone = source == rtc::SoundSource::Microphone;
    // The source is listed before the step, so it is recorded even when getUserMedia is refused.
    soundSources << (microphone ? QStringLiteral("microphone") : QStringLiteral("system"));
    co_await step(QStringLiteral("getUserMedia"), dump(c));
    // The counter is shared by both sources and grows only after a successful step. A first
    // microphone capture gets "mic1" with track "mic1-audio"; a system capture next gets "sys2".
    const QString id =
        (microphone ? QStringLiteral("mic") : QStringLiteral("sys")) + QString::number(++_captures);
    auto stream = this->stream(id);
    co_await stream->rtc::MediaStream::addTrack(
        track(id + QStringLiteral("-audio"), QStringLiteral("audio")));
    co_return stream;
}

QCoro::Task<std::vector<rtc::DesktopSource>>
FakeEngine::getDesktopSources(std::vector<rtc::DesktopSource::Type> types)
{
    QStringList names;
    for (auto type : types)
        names << (type == rtc::DesktopSource::Type::Screen          ? QStringLiteral("screen")
                  : type == rtc::DesktopSource::Type::VirtualScreen ? QStringLiteral("virtual")
                                                                    : QStringLiteral("window"));
    co_await step(QStringLiteral("getDesktopSources"), names.join(QLatin1Char(',')));
    // A copy by name: returning the member itself let the task move it out, so a second
    // listing found nothing.
    std::vector<rtc::DesktopSource> listed = desktopSources;
    co_return listed;
}

QCoro::Task<rtc::RTCRtpCapabilities> FakeEngine::getRtpSenderCapabilities(QString kind)
{
    co_await step(QStringLiteral("getRtpSenderCapabilities"), kind);
    // Kinds other than video get empty capabilities.
    co_return kind == QLatin1String("video") ? videoCapabilities : rtc::RTCRtpCapabilities{};
}

std::unique_ptr<rtc::VideoRenderer> FakeEngine::createVideoRenderer()
{
    // The call is logged and checked, and no renderer is ever returned.
    call(QStringLiteral("createVideoRenderer"));
    return nullptr;
}
