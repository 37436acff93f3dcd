// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/discovery/discovery_service.h"
#include "core/protocol/signal_message.h"
#include "core/server/signaling_server.h"
#include "core/storage/trust_store.h"
#include "ui/tile_list_model.h"
#include "ui/trusted_devices_model.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;
namespace rtc {
class Engine;
}

// The receiver tab: runs the signaling server in this process, announces it on the LAN, joins
// its own server as the receiver and keeps one tile per sender whose offer it answered. Made
// when the tab's page is shown, and everything it started ends when it is destroyed.
class ReceiverViewState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString pin READ pin NOTIFY pinChanged)
    Q_PROPERTY(QStringList localIps READ localIps NOTIFY localIpsChanged)
    // The first address and the port, or a placeholder until the addresses are known.
    Q_PROPERTY(QString addressText READ addressText NOTIFY localIpsChanged)
    // Why the screen could not start (Turkish, for the idle panel); empty while all is well.
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    // Why no stream can be shown: the media engine did not start (Turkish, one line for the
    // idle panel, with what to install); empty while the engine runs.
    Q_PROPERTY(QString mediaEngineError READ mediaEngineError CONSTANT)
    Q_PROPERTY(TileListModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(bool streaming READ streaming NOTIFY tileCountChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY tileCountChanged)
    Q_PROPERTY(TrustedDevicesModel *trustedDevices READ trustedDevices CONSTANT)

public:
    static constexpr const char *noPin = "------";
    // Candidates kept for one sender while its offer is being answered; a flood beyond is dropped.
    static constexpr int maxHeldCandidates = 256;

    struct Settings
    {
        SignalingServer::Settings server;
        DiscoveryService::Settings discovery;
        rtc::Engine *engine = nullptr;               // the process's engine unless set
        std::function<QStringList()> localAddresses; // the machine's unless set
        // How long a tile whose picture was lost stays in its slot (for its sender to come back
        // with a new offer) before it is removed.
        std::chrono::milliseconds lostTileTimeout{30000};
    };

    // What a screen made by QML starts with: the product's settings unless a test changed them.
    static Settings &defaultSettings();

    explicit ReceiverViewState(QObject *parent = nullptr);
    explicit ReceiverViewState(Settings settings, QObject *parent = nullptr);
    ~ReceiverViewState() override;

    // Starts the server, the beacon and the receiver connection (once).
    void start();
    QCoro::Task<> initReceiver();

    QString pin() const { return _pin; }
    QStringList localIps() const { return _localIps; }
    QString addressText() const;
    QString errorString() const { return _errorString; }
    QString mediaEngineError() const { return _mediaEngineError; }
    TileListModel *tiles() const { return _tiles; }
    bool streaming() const { return _tiles->rowCount() > 0; }
    QString badgeText() const;
    TrustedDevicesModel *trustedDevices() const { return _trustedDevices; }
    SignalingServer *server() const { return _server; }
    DiscoveryService *discovery() const { return _discovery; }
    bool isConnected() const { return _receiverSocket != nullptr; }

    Q_INVOKABLE void regeneratePin();
    // Reads the trusted devices afresh for the dialog.
    Q_INVOKABLE void refreshTrustedDevices();
    // Forgets the device of dialog row `row`; a sender that paired in this run also loses the
    // trust token the server gave it. The list is read afresh afterwards.
    Q_INVOKABLE void revokeTrustedDevice(int row);

    // One message of the receiver connection. Runs detached from the socket: several interleave.
    QCoro::Task<> handleReceiverMessage(QString text);

    void classBegin() override {}
    void componentComplete() override { start(); }

Q_SIGNALS:
    void pinChanged();
    void localIpsChanged();
    void errorStringChanged();
    void tileCountChanged();
    // The receiver connection is open (tests).
    void connectedChanged();

private:
    QCoro::Task<> _handleOffer(QString from, glimmora::Json payload);
    QCoro::Task<> _handleCandidate(QString from, glimmora::Json payload);
    QCoro::Task<> _handleLeft(QString from);
    void _fetchLocalIps();
    void _setError(const QString &text);
    void _onConnectionEnded();
    void _send(const SignalMessage &message);
    // Tells sender `from` that its offer will get no answer.
    void _refuseOffer(const QString &from);
    // Removes `tile` some time after its picture was lost, unless it was replaced meanwhile.
    void _watchTile(const QString &from, ActiveStreamTile *tile);
    rtc::Engine *_engine() const;

    Settings _settings;
    bool _started = false;
    SignalingServer *_server = nullptr;
    QWebSocket *_receiverSocket = nullptr;
    QString _pin = QString::fromLatin1(noPin);
    QString _roomId;
    QStringList _localIps;
    TileListModel *_tiles;
    TrustedDevicesModel *_trustedDevices;
    DiscoveryService *_discovery;
    std::unique_ptr<TrustStore> _trustStore;
    QString _errorString;
    QString _mediaEngineError;
    // Offers being answered, by sender id: a "left" or a newer offer makes an older one stale.
    QHash<QString, quint64> _pendingOffers;
    // The tile each of those offers is building: a newer offer releases it, so that a sender
    // has one connection under way at most however fast it offers.
    QHash<QString, QPointer<ActiveStreamTile>> _offerTiles;
    quint64 _offerCounter = 0;
    // Candidates that arrived while the sender's offer was being answered.
    QHash<QString, QList<glimmora::Json>> _heldCandidates;
    // Senders recorded as trusted in this run, with the time stamp of the entry we wrote; only
    // such an entry has a live token on our server.
    QHash<QString, QString> _joinedThisRun;
    // A sender that left, remembered for a while: when it comes back (a dropped link that its
    // sender resumes, under a new sender id) its tile gets the same place, volume and mute. It is
    // known again by the key of what admitted it (the server's digest of its trust token), not by
    // the name it declares: every browser has the same name, and any sender can declare any.
    struct Departed
    {
        QString key;
        int row = -1;
        double volume = 0;
        bool muted = false;
        QDeadlineTimer until;
    };
    static constexpr std::chrono::seconds returnWindow{30};
    QHash<QString, QString> _senderKeys; // sender id -> the key it joined with, if any
    QList<Departed> _departed;
    std::optional<Departed> _takeDeparted(const QString &key);
};
