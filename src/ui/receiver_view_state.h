// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/discovery/discovery_service.h"
#include "core/server/signaling_server.h"
#include "core/session/receiver_session.h"
#include "core/storage/trust_store.h"
#include "ui/tile_list_model.h"
#include "ui/trusted_devices_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>

class ActiveStreamTile;
namespace rtc {
class Engine;
}

// The receiver tab: runs the signaling server in this process, announces it on the LAN, and
// shows what its ReceiverSession (the receiver's side of the conversation with that server)
// reports: the PIN, and one tile per sender whose offer it answered, in the session's slots. Made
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

    // Why the screen could not start; each has its text (errorString).
    enum class Problem {
        None,
        TrustStoreUnavailable, // the trusted devices' list could not be opened
        PortInUse,             // the signaling server could not listen on its port
    };
    Q_ENUM(Problem)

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

    QString pin() const;
    QStringList localIps() const { return _localIps; }
    QString addressText() const;
    QString errorString() const { return _errorString; }
    Problem problem() const { return _problem; }
    QString mediaEngineError() const { return _mediaEngineError; }
    TileListModel *tiles() const { return _tiles; }
    bool streaming() const { return _tiles->rowCount() > 0; }
    QString badgeText() const;
    TrustedDevicesModel *trustedDevices() const { return _trustedDevices; }
    SignalingServer *server() const { return _server; }
    DiscoveryService *discovery() const { return _discovery; }
    ReceiverSession *session() const { return _session.get(); }
    bool isConnected() const { return _session->state() == ReceiverSession::State::Connected; }

    Q_INVOKABLE void regeneratePin();
    // Reads the trusted devices afresh for the dialog.
    Q_INVOKABLE void refreshTrustedDevices();
    // Forgets the device of dialog row `row`; a sender that paired in this run also loses the
    // trust token the server gave it. The list is read afresh afterwards.
    Q_INVOKABLE void revokeTrustedDevice(int row);

    // One message of the receiver connection, as if the server had sent it (tests).
    QCoro::Task<> handleReceiverMessage(QString text) { return _session->handleMessage(text); }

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
    // The receiving end of a sender's offer: a tile, which the screen shows once it is answered.
    class TileStream;

    std::unique_ptr<ReceiverSession::Stream> _makeTile(const QString &senderId);
    ActiveStreamTile *_tileOf(const QString &senderId) const;
    void _onStreamStarted(const QString &senderId, int row);
    void _onSenderJoined(const QString &senderId, const QString &name);
    void _fetchLocalIps();
    void _fail(Problem problem, const QString &detail);
    // Lets `tile` go some time after its picture was lost, unless it was replaced meanwhile.
    void _watchTile(const QString &from, ActiveStreamTile *tile);

    Settings _settings;
    bool _started = false;
    SignalingServer *_server = nullptr;
    std::unique_ptr<ReceiverSession> _session;
    QStringList _localIps;
    TileListModel *_tiles;
    TrustedDevicesModel *_trustedDevices;
    DiscoveryService *_discovery;
    std::unique_ptr<TrustStore> _trustStore;
    Problem _problem = Problem::None;
    QString _errorString;
    QString _mediaEngineError;
    // Senders recorded as trusted in this run, with the time stamp of the entry we wrote; only
    // such an entry has a live token on our server.
    QHash<QString, QString> _joinedThisRun;
};
