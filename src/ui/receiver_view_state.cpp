// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/receiver_view_state.h"

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_manager.h"
#include "ui/active_stream_tile.h"
#include "ui/glimmora_app.h"
#include "ui/local_addresses.h"
#include "ui/peer_text.h"
#include "ui/ui_log.h"

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

using glimmora::Json;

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

Json candidateJson(const rtc::RTCIceCandidate &candidate)
{
    Json payload = Json::object();
    payload["candidate"] = candidate.candidate.value_or(QString()).toStdString();
    payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json(nullptr);
    payload["sdpMLineIndex"] =
        candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json(nullptr);
    return payload;
}

} // namespace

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
    connect(_tiles, &TileListModel::countChanged, this, &ReceiverViewState::tileCountChanged);
    // The engine starts (or fails to) before any screen exists.
    if (!_settings.engine)
        _mediaEngineError = GlimmoraApp::mediaEngineFailureText();
}

ReceiverViewState::~ReceiverViewState()
{
    _discovery->dispose();
    if (_receiverSocket) {
        disconnect(_receiverSocket, nullptr, this, nullptr);
        _receiverSocket->close();
    }
    if (_server)
        _server->stop(); // paired senders hear "receiver-gone"
    // Tiles outlive the screen until their connection and renderer are released.
    for (ActiveStreamTile *tile : _tiles->takeAll())
        ActiveStreamTile::release(tile);
}

rtc::Engine *ReceiverViewState::_engine() const
{
    rtc::Engine *engine = _settings.engine ? _settings.engine : rtc::Engine::instance();
    if (!engine)
        throw rtc::WebRtcError("the media engine has not been initialised");
    return engine;
}

QString ReceiverViewState::addressText() const
{
    const QString host = _localIps.isEmpty() ? QStringLiteral("192.168.x.x") : _localIps.first();
    return host + QLatin1Char(':') + QString::number(SignalingServer::defaultPort);
}

QString ReceiverViewState::badgeText() const
{
    return QString::number(_tiles->rowCount()) + QStringLiteral(" Kaynak Yayında");
}

void ReceiverViewState::_setError(const QString &text)
{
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
        _setError(QStringLiteral("❌ Güvenilen cihaz listesi açılamadı: ") +
                  trustStore->errorString());
        co_return;
    }
    _trustStore = std::move(trustStore);

    _fetchLocalIps();

    _server = new SignalingServer(_settings.server, this);
    if (!_server->start()) {
        qCWarning(lcUi) << "Signaling server could not start:" << _server->errorString();
        _setError(QStringLiteral("❌ Alıcı sunucusu başlatılamadı: %1 numaralı port kullanılamıyor. "
                                 "Başka bir uygulama bu portu kullanıyor olabilir.")
                      .arg(_settings.server.port));
        delete std::exchange(_server, nullptr);
        co_return;
    }
    const quint16 port = _server->port();

    const QString host = _localIps.isEmpty() ? QStringLiteral("localhost") : _localIps.first();
    _discovery->startBroadcasting(host + QLatin1Char(':') + QString::number(port));

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(socket, &QWebSocket::connected, this, [this, socket] {
        _receiverSocket = socket;
        Q_EMIT connectedChanged();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (_receiverSocket != socket)
                    qCWarning(lcUi).noquote()
                        << QStringLiteral("Receiver WS error: ") + socket->errorString();
            });
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { handleReceiverMessage(text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (_receiverSocket == socket)
            _onConnectionEnded();
        socket->deleteLater();
    });
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(port)));
}

void ReceiverViewState::_onConnectionEnded()
{
    _receiverSocket = nullptr;
    Q_EMIT connectedChanged();
    _pendingOffers.clear();
    _heldCandidates.clear();
    for (const QPointer<ActiveStreamTile> &pending : std::exchange(_offerTiles, {}))
        ActiveStreamTile::release(pending);
    for (ActiveStreamTile *tile : _tiles->takeAll())
        ActiveStreamTile::release(tile);
}

void ReceiverViewState::_send(const SignalMessage &message)
{
    if (_receiverSocket)
        _receiverSocket->sendTextMessage(message.toString());
}

void ReceiverViewState::_refuseOffer(const QString &from)
{
    // Otherwise the sender would wait for an answer that never comes; the server passes this on
    // to that sender alone, which then leaves and says why.
    _send(SignalMessage(QStringLiteral("error"),
                        {.to = from, .reason = QStringLiteral("offer-refused")}));
}

void ReceiverViewState::regeneratePin()
{
    _send(SignalMessage(QStringLiteral("regen")));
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
        _server->revokeSenderTrust(_roomId, token);
        _joinedThisRun.erase(joined);
    }
    refreshTrustedDevices();
}

QCoro::Task<> ReceiverViewState::handleReceiverMessage(QString text)
{
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        co_return;
    const QString &type = message->type();
    if (type == QLatin1String("pin")) {
        _pin = message->pin().value_or(QString::fromLatin1(noPin));
        if (message->roomId())
            _roomId = *message->roomId();
        Q_EMIT pinChanged();
    } else if (type == QLatin1String("joined")) {
        if (!message->from())
            co_return;
        const QString from = *message->from();
        // Without a key the sender is nobody we can recognise later.
        if (const auto key = message->payloadText("key"); key && !key->isEmpty())
            _senderKeys.insert(from, *key);
        if (!_trustStore)
            co_return;
        _trustStore->addTrustedDevice(from, message->name().value_or(QStringLiteral("Cihaz")));
        for (const auto &device : _trustStore->getTrustedDevices())
            if (device.value(u"token") == from)
                _joinedThisRun.insert(from, device.value(u"pairedAt").value_or(QString()));
    } else if (type == QLatin1String("offer")) {
        if (message->from())
            co_await _handleOffer(*message->from(), message->payload().value_or(Json()));
    } else if (type == QLatin1String("ice")) {
        if (message->from())
            co_await _handleCandidate(*message->from(), message->payload().value_or(Json()));
    } else if (type == QLatin1String("left")) {
        if (message->from())
            co_await _handleLeft(*message->from());
    }
}

QCoro::Task<> ReceiverViewState::_handleOffer(QString from, Json payload)
{
    if (!payload.is_object()) {
        qCWarning(lcUi) << "Offer from" << from << "dropped: its payload is not an object";
        _refuseOffer(from);
        co_return;
    }
    const quint64 attempt = ++_offerCounter;
    _pendingOffers.insert(from, attempt);
    // A new offer starts a new connection: candidates held for an older one are of no use.
    _heldCandidates.remove(from);
    // The older offer's connection is of no use either: it is released, and its answer stops at
    // its next step.
    if (QPointer<ActiveStreamTile> older = _offerTiles.take(from))
        ActiveStreamTile::release(older);

    QPointer<ReceiverViewState> self(this);
    QPointer<ActiveStreamTile> tile;
    rtc::RTCSessionDescription answer;
    try {
        rtc::Engine *engine = _engine();
        std::unique_ptr<rtc::VideoRenderer> renderer = engine->createVideoRenderer();
        if (!renderer)
            throw rtc::WebRtcError("the engine made no video renderer");
        tile = new ActiveStreamTile(
            QStringLiteral("Kaynak (") + PeerText::shown(from) + QLatin1Char(')'),
            std::move(renderer), std::make_unique<WebRtcManager>(nullptr, engine));
        _offerTiles.insert(from, tile);
        co_await tile->renderer()->initialize();
        if (!tile)
            co_return;
        auto onCandidate = [self, from](const rtc::RTCIceCandidate &candidate) {
            if (self)
                self->_send(SignalMessage(QStringLiteral("ice"),
                                          {.to = from, .payload = candidateJson(candidate)}));
        };
        auto onRemoteStream = [tile](const rtc::MediaStreamPtr &stream) {
            if (!tile || !tile->renderer() || !stream)
                return;
            if (tile->renderer()->srcObject() != stream)
                tile->renderer()->setSrcObject(stream);
            // The stream may be reported again later (a second track): a tile the user muted
            // meanwhile stays muted.
            for (const auto &track : stream->getAudioTracks()) {
                track->setEnabled(!tile->muted());
                setGainDetached(track, tile->muted() ? 0.0 : tile->volume());
            }
            Q_EMIT tile->audioChanged();
        };
        answer = co_await tile->manager()->handleOffer(payload, onCandidate, onRemoteStream);
        if (answer.sdp.isEmpty())
            throw rtc::WebRtcError("the engine made no answer");
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Offer from" << from << "failed:" << e.what();
        ActiveStreamTile::release(tile);
        // Only when this offer is still the sender's latest: one replaced by a newer offer, or
        // of a sender that left or of a connection that ended, is nobody's to answer.
        if (self && _pendingOffers.value(from) == attempt) {
            _pendingOffers.remove(from);
            _heldCandidates.remove(from);
            _offerTiles.remove(from);
            _refuseOffer(from);
        }
        co_return;
    }

    // Gone meanwhile: the screen, the sender ("left"), or a newer offer from the same sender.
    if (!self || _pendingOffers.value(from) != attempt) {
        ActiveStreamTile::release(tile);
        co_return;
    }
    _pendingOffers.remove(from);
    _offerTiles.remove(from);
    tile->setParent(this);
    int row = -1;
    if (!_tiles->tile(from)) {
        if (const auto returning = _takeDeparted(_senderKeys.value(from))) {
            row = returning->row;
            tile->setVolume(returning->volume);
            if (returning->muted != tile->muted())
                tile->toggleMute();
        }
    }
    if (ActiveStreamTile *replaced = _tiles->insert(from, tile, row))
        ActiveStreamTile::release(replaced);
    _watchTile(from, tile);

    Json description = Json::object();
    description["sdp"] = answer.sdp.toStdString();
    description["type"] = answer.type.toStdString();
    _send(SignalMessage(QStringLiteral("answer"), {.to = from, .payload = description}));

    // What arrived while the answer was being made goes in now, in arrival order.
    const QList<Json> held = _heldCandidates.take(from);
    for (const Json &candidate : held) {
        if (!tile || tile->isDisposed())
            break;
        try {
            co_await tile->manager()->addCandidate(candidate);
        } catch (const std::exception &e) {
            qCDebug(lcUi) << "A held candidate of" << from << "was refused:" << e.what();
        }
    }
}

void ReceiverViewState::_watchTile(const QString &from, ActiveStreamTile *tile)
{
    auto removeLater = [this, from, tile = QPointer<ActiveStreamTile>(tile)] {
        QTimer::singleShot(_settings.lostTileTimeout, this, [this, from, tile] {
            if (tile && _tiles->tile(from) == tile)
                ActiveStreamTile::release(_tiles->take(from));
        });
    };
    if (tile->pictureLost())
        removeLater(); // lost while its offer was being answered
    else
        connect(tile, &ActiveStreamTile::pictureLostChanged, this, removeLater);
}

QCoro::Task<> ReceiverViewState::_handleCandidate(QString from, Json payload)
{
    if (ActiveStreamTile *tile = _tiles->tile(from)) {
        if (!payload.is_object() || !tile->manager())
            co_return;
        QPointer<ActiveStreamTile> guard(tile);
        try {
            co_await tile->manager()->addCandidate(payload);
        } catch (const std::exception &e) {
            qCDebug(lcUi) << "A candidate of" << from << "was refused:" << e.what();
        }
    } else if (_pendingOffers.contains(from)) {
        QList<Json> &held = _heldCandidates[from];
        if (held.size() < maxHeldCandidates)
            held << payload;
    }
    // Otherwise nobody is waiting for it.
}

QCoro::Task<> ReceiverViewState::_handleLeft(QString from)
{
    // An offer still being answered stops at its next step.
    _pendingOffers.remove(from);
    _heldCandidates.remove(from);
    if (QPointer<ActiveStreamTile> pending = _offerTiles.take(from))
        ActiveStreamTile::release(pending);
    const QString key = _senderKeys.take(from);
    const int row = int(_tiles->senderIds().indexOf(from));
    if (ActiveStreamTile *tile = _tiles->take(from)) {
        if (!key.isEmpty()) {
            _departed.removeIf([&](const Departed &d) { return d.key == key; });
            _departed.append(
                {key, row, tile->volume(), tile->muted(), QDeadlineTimer(returnWindow)});
        }
        ActiveStreamTile::release(tile);
    }
    co_return;
}

std::optional<ReceiverViewState::Departed> ReceiverViewState::_takeDeparted(const QString &key)
{
    _departed.removeIf([](const Departed &d) { return d.until.hasExpired(); });
    if (key.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < _departed.size(); ++i) {
        if (_departed[i].key == key)
            return _departed.takeAt(i);
    }
    return std::nullopt;
}
