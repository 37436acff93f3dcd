#include "fake_engine.h"

#include <QCoro/QCoroTimer>

namespace {
QString dump(const rtc::Constraints &c)
{
    return QString::fromStdString(c.dump());
}
} // namespace

void FakeTrack::setEnabled(bool enabled)
{
    _enabled = enabled;
    _engine->record(QStringLiteral("track.setEnabled %1 %2").arg(_id).arg(enabled));
}

QCoro::Task<> FakeTrack::setVolume(double gain)
{
    co_await _engine->step(QStringLiteral("track.setVolume"),
                           _id + QLatin1Char(' ') + QString::number(gain));
    co_return;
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
    co_await _engine->step(QStringLiteral("stream.addTrack"),
                           id() + QLatin1Char(' ') + track->id());
    co_await rtc::MediaStream::addTrack(track);
}

QCoro::Task<> FakeStream::dispose()
{
    co_await _engine->step(QStringLiteral("stream.dispose"), id());
    co_await rtc::MediaStream::dispose();
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createOffer(rtc::Constraints c)
{
    co_await step(QStringLiteral("createOffer"), dump(c));
    co_return rtc::RTCSessionDescription{QStringLiteral("v=0 fake offer"), QStringLiteral("offer")};
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createAnswer(rtc::Constraints c)
{
    co_await step(QStringLiteral("createAnswer"), dump(c));
    co_return rtc::RTCSessionDescription{_engine->answerSdp, QStringLiteral("answer")};
}

QCoro::Task<> FakePeerConnection::setLocalDescription(rtc::RTCSessionDescription d)
{
    co_await step(QStringLiteral("setLocalDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _local = d;
    co_return;
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(rtc::RTCSessionDescription d)
{
    co_await step(QStringLiteral("setRemoteDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _remote = d;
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
FakePeerConnection::addTrack(rtc::MediaStreamTrackPtr track, std::vector<rtc::MediaStreamPtr>)
{
    co_await step(QStringLiteral("addTrack"), track->id());
    co_return std::shared_ptr<rtc::RTCRtpSender>();
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpSender>>> FakePeerConnection::getSenders()
{
    co_await step(QStringLiteral("getSenders"));
    co_return std::vector<std::shared_ptr<rtc::RTCRtpSender>>{};
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>>
FakePeerConnection::getTransceivers()
{
    co_await step(QStringLiteral("getTransceivers"));
    co_return std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>{};
}

QCoro::Task<> FakePeerConnection::close()
{
    closed = true; // events and pending operations end at once, as on a real connection
    co_await _engine->step(QStringLiteral("pc.close"));
}

QCoro::Task<> FakePeerConnection::dispose()
{
    co_await _engine->step(QStringLiteral("pc.dispose"));
    closed = true;
    disposed = true;
}

QCoro::Task<> FakePeerConnection::step(const QString &operation, const QString &details)
{
    if (closed)
        throw rtc::WebRtcError(operation.toStdString() + " on a closed connection");
    co_await _engine->step(operation, details);
    if (closed)
        throw rtc::WebRtcError(operation.toStdString() + ": the connection was closed meanwhile");
}

FakeEngine::FakeEngine()
{
    _options.stunServer = QStringLiteral("stun:stun.test.invalid:3478");
}

void FakeEngine::call(const QString &operation, const QString &details)
{
    record(details.isEmpty() ? operation : operation + QLatin1Char(' ') + details);
    if (failing.contains(operation))
        throw rtc::WebRtcError(operation.toStdString() + " failed (test)");
}

QCoro::Task<> FakeEngine::step(const QString &operation, const QString &details)
{
    record(details.isEmpty() ? operation : operation + QLatin1Char(' ') + details);
    if (suspending) {
        if (onSuspend)
            onSuspend(operation);
        ++waiting;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        --waiting;
    }
    if (failing.contains(operation))
        throw rtc::WebRtcError(operation.toStdString() + " failed (test)");
}

QCoro::Task<rtc::RTCPeerConnectionPtr>
FakeEngine::createPeerConnection(rtc::RTCConfiguration configuration, rtc::Constraints constraints)
{
    QStringList urls;
    for (const auto &server : configuration.iceServers)
        urls << server.urls;
    co_await step(
        QStringLiteral("createPeerConnection"),
        QStringLiteral("[%1] %2 %3")
            .arg(urls.join(QLatin1Char(',')), configuration.sdpSemantics, dump(constraints)));
    auto pc = std::make_shared<FakePeerConnection>(this);
    pc->configuration = configuration;
    pc->constraints = constraints;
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
    co_return rtc::MediaStreamPtr{};
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::getUserMedia(rtc::Constraints c)
{
    co_await step(QStringLiteral("getUserMedia"), dump(c));
    co_return rtc::MediaStreamPtr{};
}

QCoro::Task<std::vector<rtc::DesktopSource>>
FakeEngine::getDesktopSources(std::vector<rtc::DesktopSource::Type>)
{
    co_await step(QStringLiteral("getDesktopSources"));
    co_return std::vector<rtc::DesktopSource>{};
}

QCoro::Task<rtc::RTCRtpCapabilities> FakeEngine::getRtpSenderCapabilities(QString kind)
{
    co_await step(QStringLiteral("getRtpSenderCapabilities"), kind);
    co_return rtc::RTCRtpCapabilities{};
}

std::unique_ptr<rtc::VideoRenderer> FakeEngine::createVideoRenderer()
{
    call(QStringLiteral("createVideoRenderer"));
    return nullptr;
}
