// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

// A media engine without media: it records every call in one log, in order, and fails the
// operations a test names. Tests use it to check WebRtcManager's own choices. With `suspending`
// set, every asynchronous operation really waits: it completes on a later turn of the event loop,
// like the real engine, so a test can run other calls while one is pending.
class FakeEngine;

class FakeTrack : public rtc::MediaStreamTrack
{
public:
    FakeTrack(FakeEngine *engine, QString id, QString kind) : _engine(engine), _id(id), _kind(kind)
    {}
    QString id() const override { return _id; }
    QString kind() const override { return _kind; }
    QString label() const override { return _id; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QCoro::Task<> setVolume(double gain) override;
    QCoro::Task<> applyConstraints(nlohmann::ordered_json constraints) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

private:
    FakeEngine *_engine;
    QString _id;
    QString _kind;
    bool _enabled = false; // starts off so that tests see who switched it on
};

class FakeStream : public rtc::MediaStream
{
public:
    FakeStream(FakeEngine *engine, QString id) : rtc::MediaStream(id), _engine(engine) {}
    QCoro::Task<> addTrack(rtc::MediaStreamTrackPtr track) override;
    QCoro::Task<> dispose() override;

private:
    FakeEngine *_engine;
};

class FakeSender : public rtc::RTCRtpSender
{
public:
    FakeSender(FakeEngine *engine, rtc::MediaStreamTrackPtr track, int encodings);
    std::shared_ptr<rtc::MediaStreamTrack> track() const override { return _track; }
    rtc::RTCRtpParameters parameters() const override { return _parameters; }
    QCoro::Task<> setParameters(rtc::RTCRtpParameters parameters) override;

private:
    FakeEngine *_engine;
    rtc::MediaStreamTrackPtr _track;
    rtc::RTCRtpParameters _parameters;
};

class FakeTransceiver : public rtc::RTCRtpTransceiver
{
public:
    FakeTransceiver(FakeEngine *engine, std::shared_ptr<FakeSender> sender)
        : _engine(engine), _sender(std::move(sender))
    {}
    std::optional<QString> mid() const override { return std::nullopt; }
    std::shared_ptr<rtc::RTCRtpSender> sender() const override { return _sender; }
    QCoro::Task<> setCodecPreferences(std::vector<rtc::RTCRtpCodecCapability> codecs) override;

private:
    FakeEngine *_engine;
    std::shared_ptr<FakeSender> _sender;
};

class FakePeerConnection : public rtc::RTCPeerConnection
{
public:
    explicit FakePeerConnection(FakeEngine *engine) : _engine(engine) {}

    QCoro::Task<rtc::RTCSessionDescription> createOffer(rtc::Constraints constraints) override;
    QCoro::Task<rtc::RTCSessionDescription> createAnswer(rtc::Constraints constraints) override;
    QCoro::Task<> setLocalDescription(rtc::RTCSessionDescription description) override;
    QCoro::Task<> setRemoteDescription(rtc::RTCSessionDescription description) override;
    std::optional<rtc::RTCSessionDescription> localDescription() const override { return _local; }
    std::optional<rtc::RTCSessionDescription> remoteDescription() const override { return _remote; }
    QCoro::Task<> addCandidate(rtc::RTCIceCandidate candidate) override;
    QCoro::Task<std::shared_ptr<rtc::RTCRtpSender>>
    addTrack(rtc::MediaStreamTrackPtr track, std::vector<rtc::MediaStreamPtr> streams) override;
    QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpSender>>> getSenders() override;
    QCoro::Task<std::vector<std::shared_ptr<rtc::RTCRtpTransceiver>>> getTransceivers() override;
    void startSending() override { sendingStarted = true; }
    QCoro::Task<> close() override;
    QCoro::Task<> dispose() override;

    // What the engine reports of its own accord, as the real one does: to the installed
    // handler, on the caller's turn; nothing once the connection is closed.
    void fireConnectionState(const QString &state);
    void fireMediaError(const QString &text);

    rtc::RTCConfiguration configuration;
    rtc::Constraints constraints;
    std::vector<std::shared_ptr<FakeTransceiver>> transceivers;
    bool closed = false;
    bool disposed = false;
    bool sendingStarted = false; // told that its offer is out (startSending)

private:
    // Like a real connection: nothing more is done on one that was closed.
    QCoro::Task<> step(const QString &operation, const QString &details = {});

    FakeEngine *_engine;
    std::optional<rtc::RTCSessionDescription> _local;
    std::optional<rtc::RTCSessionDescription> _remote;
};

class FakeEngine : public rtc::Engine
{
public:
    FakeEngine();

    QStringList log;
    // A connection that has its answer set reports "connected" at once; off, the test says when
    // (or never: a link that does not stand).
    bool connectsOnAnswer = true;
    // Operations that throw: a name ("createAnswer", "addTrack", ...) fails every call, a name
    // with a call number ("getDisplayMedia#2") only that call.
    QSet<QString> failing;
    // Operations that throw NotAllowedError, as a refused capture dialog does; same names.
    QSet<QString> refusing;
    // Operations that throw a WebRtcError of that kind (Cancelled: nothing was chosen in the
    // dialog; Unavailable: no screen sharing service, no PipeWire); same names.
    QSet<QString> cancelling;
    QSet<QString> unavailable;
    QString answerSdp = QStringLiteral("v=0 fake answer");
    QString offerSdp = QStringLiteral("v=0 fake offer");
    // The sending side: what the engine lists, captures and can send.
    std::vector<rtc::DesktopSource> desktopSources;
    bool displayHasAudio = false; // the screen capture brings its own audio track
    bool asksUser = true;         // a display request may show the desktop's dialog
    int senderEncodings = 1;      // encodings in a new sender's parameters
    rtc::RTCRtpCapabilities videoCapabilities;
    std::shared_ptr<FakePeerConnection> lastPeerConnection;
    std::vector<std::shared_ptr<FakePeerConnection>> connections; // every one made, in order
    bool suspending = false;
    int waiting = 0; // operations suspended right now: zero once everything has settled
    // Called as an operation starts waiting (suspending mode only), with its name: a test does
    // here what is to happen while that operation waits.
    std::function<void(const QString &operation)> onSuspend;
    // Every sound capture asked for, in order, by the device the caller named ("microphone" or
    // "system"); the log keeps the constraint maps.
    QStringList soundSources;

    void record(const QString &entry) { log << entry; }
    // Records the call and throws if the test named it.
    void call(const QString &operation, const QString &details = {});
    // The same for an asynchronous operation: in suspending mode it completes, or fails, on a
    // later turn of the loop.
    QCoro::Task<> step(const QString &operation, const QString &details = {});
    // Counts the call and throws if the test named it (refusing, failing).
    void check(const QString &operation);

    const rtc::EngineOptions &options() const override { return _options; }
    rtc::EngineOptions &mutableOptions() { return _options; }

    QCoro::Task<rtc::RTCPeerConnectionPtr>
    createPeerConnection(rtc::RTCConfiguration configuration,
                         rtc::Constraints constraints) override;
    QCoro::Task<rtc::MediaStreamPtr> createLocalMediaStream(QString label) override;
    QCoro::Task<rtc::MediaStreamPtr> getDisplayMedia(rtc::Constraints constraints) override;
    bool displayMediaAsksUser() override { return asksUser; }
    QCoro::Task<rtc::MediaStreamPtr> getUserMedia(rtc::Constraints constraints,
                                                  rtc::SoundSource source) override;
    QCoro::Task<std::vector<rtc::DesktopSource>>
    getDesktopSources(std::vector<rtc::DesktopSource::Type> types) override;
    QCoro::Task<rtc::RTCRtpCapabilities> getRtpSenderCapabilities(QString kind) override;
    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override;
    void cancelCaptures() override { record(QStringLiteral("cancelCaptures")); }

    std::shared_ptr<FakeTrack> track(const QString &id, const QString &kind)
    {
        return std::make_shared<FakeTrack>(this, id, kind);
    }
    std::shared_ptr<FakeStream> stream(const QString &id)
    {
        return std::make_shared<FakeStream>(this, id);
    }

private:
    rtc::EngineOptions _options;
    QHash<QString, int> _calls;
    int _captures = 0;
};
