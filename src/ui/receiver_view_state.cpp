// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/receiver_view_state.h"

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/webrtc_manager.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/local_addresses.h"
#include "ui/peer_text.h"
#include "ui/ui_log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

Q_LOGGING_CATEGORY(lcUi, "glimmora.ui")

namespace {

// Sets a track's gain in the background; its outcome is not looked at.
QCoro::Task<> setGainDetached(rtc::MediaStreamTrackPtr track, double gain)
{
    try {
        co_await track->setVolume(gain);
    } catch (const std::exception &e) {
        qCDebug(lcUi) << "Setting a track's gain failed:" << e.what();
    }
}

} // namespace

// A tile as the session's receiving end: the session holds it from the offer on and lets it go
// through dispose(); the screen shows it (and parents it, for QML) once its offer is answered.
class ReceiverViewState::TileStream : public ReceiverSession::Stream
{
public:
    explicit TileStream(ActiveStreamTile *tile) : _tile(tile) {}
    ~TileStream() override
    {
        // Never disposed: the session went before it could be.
        if (_tile)
            ActiveStreamTile::release(_tile);
    }

    ActiveStreamTile *tile() const { return _tile; }
    WebRtcManager *manager() const override { return _tile ? _tile->manager() : nullptr; }
    rtc::VideoRenderer *renderer() const override { return _tile ? _tile->renderer() : nullptr; }

    void show(const rtc::MediaStreamPtr &stream) override
    {
        if (!_tile || !_tile->renderer() || !stream)
            return;
        Stream::show(stream);
        // The stream may be reported again later (a second track): a tile the user muted
        // meanwhile stays muted.
        for (const auto &track : stream->getAudioTracks()) {
            track->setEnabled(!_tile->muted());
            setGainDetached(track, _tile->muted() ? 0.0 : _tile->volume());
        }
        Q_EMIT _tile->audioChanged();
    }

    ReceiverSession::Sound sound() const override
    {
        return _tile ? ReceiverSession::Sound{_tile->volume(), _tile->muted()}
                     : ReceiverSession::Sound{};
    }
    void setSound(const ReceiverSession::Sound &sound) override
    {
        if (!_tile)
            return;
        _tile->setVolume(sound.volume);
        if (sound.muted != _tile->muted())
            _tile->toggleMute();
    }

    QCoro::Task<> dispose() override
    {
        QPointer<ActiveStreamTile> tile = std::exchange(_tile, nullptr);
        if (!tile)
            co_return;
        tile->setParent(nullptr);
        co_await tile->dispose();
        if (tile)
            tile->deleteLater();
    }

private:
    QPointer<ActiveStreamTile> _tile;
};

ReceiverViewState::Settings &ReceiverViewState::defaultSettings()
{
    static Settings settings;
    return settings;
}

ReceiverViewState::ReceiverViewState(QObject *parent) : ReceiverViewState(defaultSettings(), parent)
{}

ReceiverViewState::ReceiverViewState(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _tiles(new TileListModel(this)),
      _trustedDevices(new TrustedDevicesModel(this)),
      _discovery(new DiscoveryService(_settings.discovery, this))
{
    ReceiverSession::Settings session;
    session.engine = _settings.engine;
    session.makeStream = [this](const QString &senderId) { return _makeTile(senderId); };
    _session = std::make_unique<ReceiverSession>(std::move(session));
    // Told to each sender: one that makes a monitor for the TV gives it this screen's size. The
    // screens' own (logical) pixels: a desktop area of that size looks on the TV as the TV's own
    // desktop would.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        _session->setScreenSize(screen->size());
    connect(_session.get(), &ReceiverSession::pinChanged, this, &ReceiverViewState::pinChanged);
    connect(_session.get(), &ReceiverSession::stateChanged, this,
            &ReceiverViewState::connectedChanged);
    connect(_session.get(), &ReceiverSession::senderJoined, this,
            &ReceiverViewState::_onSenderJoined);
    connect(_session.get(), &ReceiverSession::streamStarted, this,
            &ReceiverViewState::_onStreamStarted);
    // The session lets the tile's media go; the screen only stops showing it.
    connect(_session.get(), &ReceiverSession::streamEnded, this,
            [this](const QString &senderId) { _tiles->take(senderId); });
    connect(_tiles, &TileListModel::countChanged, this, &ReceiverViewState::tileCountChanged);
    // The engine starts (or fails to) before any screen exists.
    if (!_settings.engine)
        _mediaEngineError = GlimmoraApp::mediaEngineFailureText();
}

ReceiverViewState::~ReceiverViewState()
{
    _discovery->dispose();
    // The tiles stop being shown, then the session ends the connection and lets them go: they
    // outlive the screen until their connection and renderer are released.
    disconnect(_session.get(), nullptr, this, nullptr);
    _tiles->takeAll();
    _session.reset();
    if (_server)
        _server->stop(); // paired senders hear "receiver-gone"
}

QString ReceiverViewState::pin() const
{
    const QString pin = _session->pin();
    return pin.isEmpty() ? QString::fromLatin1(noPin) : pin;
}

QString ReceiverViewState::addressText() const
{
    const QString host = _localIps.isEmpty() ? QStringLiteral("192.168.x.x") : _localIps.first();
    return host + QLatin1Char(':') + QString::number(SignalingServer::defaultPort);
}

QString ReceiverViewState::badgeText() const
{
    //: How many senders the grid shows.
    return tr("%1 Kaynak Yayında").arg(_tiles->rowCount());
}

void ReceiverViewState::_fail(Problem problem, const QString &detail)
{
    QString text;
    switch (problem) {
    case Problem::None:
        break;
    case Problem::TrustStoreUnavailable:
        //: %1: why, as the system said it.
        text = tr("❌ Güvenilen cihaz listesi açılamadı: %1").arg(detail);
        break;
    case Problem::PortInUse:
        //: %1: the port number.
        text = tr("❌ Alıcı sunucusu başlatılamadı: %1 numaralı port kullanılamıyor. "
                  "Başka bir uygulama bu portu kullanıyor olabilir.")
                   .arg(detail);
        break;
    }
    _problem = problem;
    if (_errorString == text)
        return;
    _errorString = text;
    Q_EMIT errorStringChanged();
}

void ReceiverViewState::start()
{
    if (std::exchange(_started, true))
        return;
    initReceiver();
}

void ReceiverViewState::_fetchLocalIps()
{
    const QStringList ips =
        _settings.localAddresses ? _settings.localAddresses() : LocalAddresses::list();
    if (ips == _localIps)
        return;
    _localIps = ips;
    Q_EMIT localIpsChanged();
}

QCoro::Task<> ReceiverViewState::initReceiver()
{
    auto trustStore = std::make_unique<TrustStore>();
    if (!trustStore->open()) {
        qCWarning(lcUi) << "Trust store could not be opened:" << trustStore->errorString();
        _fail(Problem::TrustStoreUnavailable, trustStore->errorString());
        co_return;
    }
    _trustStore = std::move(trustStore);

    _fetchLocalIps();

    _server = new SignalingServer(_settings.server, this);
    if (!_server->start()) {
        qCWarning(lcUi) << "Signaling server could not start:" << _server->errorString();
        _fail(Problem::PortInUse, QString::number(_settings.server.port));
        delete std::exchange(_server, nullptr);
        co_return;
    }
    const quint16 port = _server->port();

    const QString host = _localIps.isEmpty() ? QStringLiteral("localhost") : _localIps.first();
    _discovery->startBroadcasting(host + QLatin1Char(':') + QString::number(port));
    _session->open(port);
}

void ReceiverViewState::regeneratePin()
{
    _session->regeneratePin();
}

void ReceiverViewState::refreshTrustedDevices()
{
    _trustedDevices->setDevices(_trustStore ? _trustStore->getTrustedDevices()
                                            : QList<TrustStore::TrustedDevice>{});
}

void ReceiverViewState::revokeTrustedDevice(int row)
{
    if (!_trustStore)
        return;
    const TrustStore::TrustedDevice device = _trustedDevices->device(row);
    const QString token = device.value(u"token").value_or(QString());
    _trustStore->revokeTrustedDevice(token);
    // The stored token is the sender id; the server knows which trust token admitted that id in
    // this run. An entry of an earlier run (another time stamp) names some other sender.
    const auto joined = _joinedThisRun.constFind(token);
    if (joined != _joinedThisRun.cend() && _server &&
        device.value(u"pairedAt").value_or(QString()) == joined.value()) {
        _server->revokeSenderTrust(_session->roomId(), token);
        _joinedThisRun.erase(joined);
    }
    refreshTrustedDevices();
}

void ReceiverViewState::_onSenderJoined(const QString &senderId, const QString &name)
{
    if (!_trustStore)
        return;
    //: The name of a trusted device that declared none.
    _trustStore->addTrustedDevice(senderId, name.isNull() ? tr("Cihaz") : name);
    for (const auto &device : _trustStore->getTrustedDevices())
        if (device.value(u"token") == senderId)
            _joinedThisRun.insert(senderId, device.value(u"pairedAt").value_or(QString()));
}

std::unique_ptr<ReceiverSession::Stream> ReceiverViewState::_makeTile(const QString &senderId)
{
    rtc::Engine *engine = _settings.engine ? _settings.engine : rtc::Engine::instance();
    if (!engine) {
        qCWarning(lcUi) << "No stream for" << senderId << ": the media engine has not started";
        return nullptr;
    }
    std::unique_ptr<rtc::VideoRenderer> renderer = engine->createVideoRenderer();
    if (!renderer) {
        qCWarning(lcUi) << "No stream for" << senderId << ": the engine made no video renderer";
        return nullptr;
    }
    //: The label of a sender's tile; %1: the sender's id.
    auto *tile =
        new ActiveStreamTile(tr("Kaynak (%1)").arg(PeerText::shown(senderId)), std::move(renderer),
                             std::make_unique<WebRtcManager>(nullptr, engine));
    return std::make_unique<TileStream>(tile);
}

ActiveStreamTile *ReceiverViewState::_tileOf(const QString &senderId) const
{
    const auto *stream = static_cast<TileStream *>(_session->stream(senderId));
    return stream ? stream->tile() : nullptr;
}

void ReceiverViewState::_onStreamStarted(const QString &senderId, int row)
{
    ActiveStreamTile *tile = _tileOf(senderId);
    if (!tile)
        return;
    // Owned by the session's stream; parented so that QML never takes it for its own.
    tile->setParent(this);
    // A tile it replaces (the sender offered again) is let go by the session.
    _tiles->insert(senderId, tile, row);
    _watchTile(senderId, tile);
}

void ReceiverViewState::_watchTile(const QString &from, ActiveStreamTile *tile)
{
    auto removeLater = [this, from, tile = QPointer<ActiveStreamTile>(tile)] {
        QTimer::singleShot(_settings.lostTileTimeout, this, [this, from, tile] {
            if (tile && _tiles->tile(from) == tile)
                _session->dropStream(from);
        });
    };
    if (tile->pictureLost())
        removeLater(); // lost while its offer was being answered
    else
        connect(tile, &ActiveStreamTile::pictureLostChanged, this, removeLater);
}
