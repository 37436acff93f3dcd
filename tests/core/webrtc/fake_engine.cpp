#include "fake_engine.h"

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
    _engine->call(QStringLiteral("track.setVolume"),
                  _id + QLatin1Char(' ') + QString::number(gain));
    co_return;
}

QCoro::Task<> FakeTrack::stop()
{
    _engine->call(QStringLiteral("track.stop"), _id);
    co_return;
}

QCoro::Task<> FakeTrack::dispose()
{
    _engine->call(QStringLiteral("track.dispose"), _id);
    co_return;
}

QCoro::Task<> FakeStream::addTrack(rtc::MediaStreamTrackPtr track)
{
    _engine->call(QStringLiteral("stream.addTrack"), id() + QLatin1Char(' ') + track->id());
    co_await rtc::MediaStream::addTrack(track);
}

QCoro::Task<> FakeStream::dispose()
{
    _engine->call(QStringLiteral("stream.dispose"), id());
    co_await rtc::MediaStream::dispose();
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createOffer(rtc::Constraints c)
{
    _engine->call(QStringLiteral("createOffer"), dump(c));
    co_return rtc::RTCSessionDescription{QStringLiteral("v=0 fake offer"), QStringLiteral("offer")};
}

QCoro::Task<rtc::RTCSessionDescription> FakePeerConnection::createAnswer(rtc::Constraints c)
{
    _engine->call(QStringLiteral("createAnswer"), dump(c));
    co_return rtc::RTCSessionDescription{_engine->answerSdp, QStringLiteral("answer")};
}

QCoro::Task<> FakePeerConnection::setLocalDescription(rtc::RTCSessionDescription d)
{
    _engine->call(QStringLiteral("setLocalDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _local = d;
    co_return;
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(rtc::RTCSessionDescription d)
{
    _engine->call(QStringLiteral("setRemoteDescription"), d.type + QLatin1Char(' ') + d.sdp);
    _remote = d;
    co_return;
}

QCoro::Task<> FakePeerConnection::addCandidate(rtc::RTCIceCandidate c)
{
    _engine->call(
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
    _engine->call(QStringLiteral("addTrack"), track->id());
    co_return std::shared_ptr<rtc::RTCRtpSender>();
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpSender>>> FakePeerConnection::getSenders()
{
    _engine->call(QStringLiteral("getSenders"));
    co_return std::vector<std::shared_ptr<rtc::RTCRtpSender>>{};
}

QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>>
FakePeerConnection::getTransceivers()
{
    _engine->call(QStringLiteral("getTransceivers"));
    co_return std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>{};
}

QCoro::Task<> FakePeerConnection::close()
{
    _engine->call(QStringLiteral("pc.close"));
    co_return;
}

QCoro::Task<> FakePeerConnection::dispose()
{
    _engine->call(QStringLiteral("pc.dispose"));
    co_return;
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

QCoro::Task<rtc::RTCPeerConnectionPtr>
FakeEngine::createPeerConnection(rtc::RTCConfiguration configuration, rtc::Constraints constraints)
{
    QStringList urls;
    for (const auto &server : configuration.iceServers)
        urls << server.urls;
    call(QStringLiteral("createPeerConnection"),
         QStringLiteral("[%1] %2 %3")
             .arg(urls.join(QLatin1Char(',')), configuration.sdpSemantics, dump(constraints)));
    auto pc = std::make_shared<FakePeerConnection>(this);
    pc->configuration = configuration;
    pc->constraints = constraints;
    lastPeerConnection = pc;
    co_return pc;
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::createLocalMediaStream(QString label)
{
    call(QStringLiteral("createLocalMediaStream"), label);
    co_return stream(label);
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::getDisplayMedia(rtc::Constraints c)
{
    call(QStringLiteral("getDisplayMedia"), dump(c));
    co_return rtc::MediaStreamPtr{};
}

QCoro::Task<rtc::MediaStreamPtr> FakeEngine::getUserMedia(rtc::Constraints c)
{
    call(QStringLiteral("getUserMedia"), dump(c));
    co_return rtc::MediaStreamPtr{};
}

QCoro::Task<std::vector<rtc::DesktopSource>>
FakeEngine::getDesktopSources(std::vector<rtc::DesktopSource::Type>)
{
    call(QStringLiteral("getDesktopSources"));
    co_return std::vector<rtc::DesktopSource>{};
}

QCoro::Task<rtc::RTCRtpCapabilities> FakeEngine::getRtpSenderCapabilities(QString kind)
{
    call(QStringLiteral("getRtpSenderCapabilities"), kind);
    co_return rtc::RTCRtpCapabilities{};
}

std::unique_ptr<rtc::VideoRenderer> FakeEngine::createVideoRenderer()
{
    call(QStringLiteral("createVideoRenderer"));
    return nullptr;
}
