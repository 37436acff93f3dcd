// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/discovery/discovery_service.h"
#include "core/session/sharing_session.h"
#include "core/storage/trust_store.h"
#include "core/webrtc/engine/rtc_types.h"
#include "ui/discovered_devices_model.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QSize>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
namespace rtc {
class Engine;
}

// The sender tab: lists the receivers heard on the LAN, holds the form (address, PIN, name,
// monitor, sounds, frame rate), the trust store and the clock, and makes one SharingSession per
// start press that passes the form's tests; the screen's live form and status line follow that
// session, whose reason codes this model puts into words. Made when the tab's page is shown;
// destroying it ends any share.
class SenderViewState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Writing `address` is the user's edit: it looks the trust token up again.
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY pinChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // A trust token is stored for the address: no PIN field, the one-click start button.
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    // The live form is shown: the share runs, or is being resumed after its media was lost.
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    // The share's media was lost and a fresh connection is being made.
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    // The running share sends a microphone track: the live microphone switch is shown.
    Q_PROPERTY(bool hasMicrophone READ hasMicrophone NOTIFY hasMicrophoneChanged)
    // The share under way, if any.
    Q_PROPERTY(SharingSession *session READ session NOTIFY sessionChanged)
    // The status line; empty while there is none.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // The same text, for the view-model convention: failures show in the status line.
    Q_PROPERTY(QString errorString READ status NOTIFY statusChanged)
    // The last share ended on its own (a refusal, a failure), not by the stop button: the status
    // line says why.
    Q_PROPERTY(bool failed READ failed NOTIFY statusChanged)
    Q_PROPERTY(bool shareSystemAudio READ shareSystemAudio WRITE setShareSystemAudio NOTIFY
                   shareSystemAudioChanged)
    Q_PROPERTY(bool shareMicrophone READ shareMicrophone WRITE setShareMicrophone NOTIFY
                   shareMicrophoneChanged)
    Q_PROPERTY(bool systemAudioMuted READ systemAudioMuted NOTIFY systemAudioMutedChanged)
    Q_PROPERTY(bool micMuted READ micMuted NOTIFY micMutedChanged)
    Q_PROPERTY(int fps READ fps WRITE setFps NOTIFY fpsChanged)
    Q_PROPERTY(QString clockText READ clockText NOTIFY clockTextChanged)
    Q_PROPERTY(DiscoveredDevicesModel *devices READ devices CONSTANT)
    // The monitors as the selector lists them: {"id", "label", "screen"} each, in listing order.
    Q_PROPERTY(QVariantList sources READ sources NOTIFY sourcesChanged)
    // Empty while none is chosen.
    Q_PROPERTY(QString selectedSourceId READ selectedSourceId WRITE setSelectedSourceId NOTIFY
                   selectedSourceIdChanged)
    // The selector's entry of the chosen monitor, -1 when it names no listed one.
    Q_PROPERTY(int selectedSourceIndex READ selectedSourceIndex NOTIFY selectedSourceIdChanged)
    // The monitors that exist (without the entry that makes one for the TV).
    Q_PROPERTY(int monitorCount READ monitorCount NOTIFY sourcesChanged)
    // The id of the entry that makes a monitor for the TV; empty where this desktop cannot.
    Q_PROPERTY(QString virtualScreenId READ virtualScreenId NOTIFY sourcesChanged)
    // The second-monitor guide's steps for this Linux desktop.
    Q_PROPERTY(QString linuxGuide READ linuxGuide NOTIFY sourcesChanged)
    // While the share shows a monitor made for it: what the live panel says of it; else empty.
    Q_PROPERTY(QString virtualScreenText READ virtualScreenText NOTIFY virtualScreenTextChanged)

public:
    // The name a sender declares until the user gives one, in the screens' language.
    static constexpr const char *defaultName = QT_TRANSLATE_NOOP("SenderViewState", "Telefon/PC");
    // Handed to the client when the PIN field is empty; only possible with a trust token, so the
    // client never sends a proof of it.
    static constexpr const char *placeholderPin = "000000";

    struct Settings
    {
        DiscoveryService::Settings discovery;
        SignalingClient::Timing clientTiming;
        rtc::Engine *engine = nullptr;    // the process's engine unless set
        std::function<QDateTime()> clock; // the local wall clock unless set
        std::chrono::milliseconds clockInterval{16};
        // How long a share whose media was lost tries to resume before it ends.
        std::chrono::milliseconds resumeWindow = std::chrono::seconds(30);
        // How long the receiver has to answer, and the media link then to stand.
        std::chrono::milliseconds answerDeadline = SharingSession::Request{}.answerDeadline;
        std::chrono::milliseconds connectDeadline = SharingSession::Request{}.connectDeadline;
    };

    // What a screen made by QML starts with: the product's settings unless a test changed them.
    static Settings &defaultSettings();

    explicit SenderViewState(QObject *parent = nullptr);
    explicit SenderViewState(Settings settings, QObject *parent = nullptr);
    ~SenderViewState() override;

    // Starts the clock, the discovery listener and the monitor listing (once).
    void start();

    QString address() const { return _address; }
    void setAddress(const QString &text);
    QString pin() const { return _pin; }
    void setPin(const QString &pin);
    QString name() const { return _name; }
    void setName(const QString &name);
    bool trusted() const { return _trustedToken.has_value(); }
    std::optional<QString> trustedToken() const { return _trustedToken; }
    bool sharing() const { return _isSharing; }
    bool reconnecting() const;
    bool hasMicrophone() const { return _session && _session->hasMicrophone(); }
    SharingSession *session() const { return _session; }
    QString status() const { return _status; }
    // The code behind the status line: the share's, the last one's after it ended; none while
    // the line is the form's own (a missing address, say) or empty.
    std::optional<SharingSession::Reason> reason() const { return _reason; }
    bool failed() const;
    bool shareSystemAudio() const { return _shareSystemAudio; }
    void setShareSystemAudio(bool on);
    bool shareMicrophone() const { return _shareMicrophone; }
    void setShareMicrophone(bool on);
    bool systemAudioMuted() const { return _systemAudioMuted; }
    bool micMuted() const { return _micMuted; }
    int fps() const { return _fps; }
    void setFps(int fps);
    QString clockText() const { return _clockText; }
    DiscoveredDevicesModel *devices() const { return _devices; }
    QVariantList sources() const;
    int sourceCount() const { return int(_sources.size()); }
    QString selectedSourceId() const { return _selectedSourceId.value_or(QString()); }
    std::optional<QString> selectedSource() const { return _selectedSourceId; }
    void setSelectedSourceId(const QString &id);
    int selectedSourceIndex() const;
    int monitorCount() const;
    QString virtualScreenId() const;
    QString linuxGuide() const { return linuxGuideText(_virtualSupport); }
    QString virtualScreenText() const;
    // The guide's Linux steps for a desktop that can make a monitor in this way, or why not.
    static QString linuxGuideText(const rtc::VirtualScreenSupport &support);

    SignalingClient *client() const { return _session ? _session->client() : nullptr; }
    SendingConnection *manager() const { return _session ? _session->manager() : nullptr; }
    TrustStore *trustStore() const { return _trustStore.get(); }
    DiscoveryService *discovery() const { return _discovery; }

    // The start button. Ends an attempt that is still connecting or pairing before it starts a
    // new one.
    Q_INVOKABLE void startSharing();
    // The stop button of the live form: ends the share and says so in the status line.
    Q_INVOKABLE void stopSharing();
    // Clicking a receiver's card: its endpoint goes into the address field.
    Q_INVOKABLE void selectDevice(int row);
    Q_INVOKABLE void loadDesktopSources();
    // The live sound switches.
    Q_INVOKABLE void toggleSystemAudio();
    Q_INVOKABLE void toggleMicrophone();

    // A monitor's entry in the selector: "Ekran <n>" by its place in the list, from 1, with its
    // output's name beside it ("Ekran 2 — HDMI-1 (1920×1080)").
    static QString monitorLabel(int index, const QString &name);
    // hh:mm:ss.zzz, 24 hours.
    static QString formatClock(const QTime &time);
    // The receiver's address as the client takes it: http:// unless a scheme is given, port 8788
    // unless one other than the scheme's default or 80 is given. Invalid when it cannot be read.
    static QUrl receiverUri(const QString &address);
    // The status text of an error reason; the reason itself when it has none of its own.
    static QString errorText(const QString &reason);
    // The status line for a share's reason code and its detail (see SharingSession::detail()).
    static QString statusText(SharingSession::Reason reason, const QString &detail = {});

    void classBegin() override {}
    void componentComplete() override { start(); }

Q_SIGNALS:
    void addressChanged();
    void pinChanged();
    void nameChanged();
    void trustedChanged();
    void sharingChanged();
    void reconnectingChanged();
    void hasMicrophoneChanged();
    void sessionChanged();
    void statusChanged();
    void shareSystemAudioChanged();
    void shareMicrophoneChanged();
    void systemAudioMutedChanged();
    void micMutedChanged();
    void fpsChanged();
    void clockTextChanged();
    void sourcesChanged();
    void virtualScreenTextChanged();
    void selectedSourceIdChanged();
    // The sources listing completed (tests).
    void sourcesLoaded();

private:
    void _initDiscovery();
    QCoro::Task<> _loadDesktopSources();
    void _tick();
    // The form's own line, with no share's code behind it.
    void _setStatus(const QString &status);
    void _setReason(SharingSession::Reason reason, const QString &detail = {});
    void _setSharing(bool sharing);
    void _setTrustedToken(std::optional<QString> token);
    std::optional<QString> _lookupToken(const QString &endpoint) const;
    rtc::Engine *_engine() const;
    CaptureRequest _captureChoice() const;
    void _onTokenIssued(const QString &address, const ReceiverTrust &trust);
    void _onTokenRejected(const QString &address);
    void _onReceiverChanged(const QString &address);
    // Drops the share under way, if any; its client and connection are released in the
    // background.
    void _stopSharing();

    Settings _settings;
    bool _started = false;
    QString _address;
    QString _pin;
    QString _name = tr(defaultName);
    SharingSession *_session = nullptr;
    bool _isSharing = false;
    bool _shareSystemAudio = true;
    bool _shareMicrophone = false;
    bool _systemAudioMuted = false;
    bool _micMuted = false;
    QString _status;
    std::optional<SharingSession::Reason> _reason;
    QTimer *_clockTimer = nullptr;
    QString _clockText;
    DiscoveryService *_discovery = nullptr;
    std::unique_ptr<TrustStore> _trustStore;
    DiscoveredDevicesModel *_devices;
    std::optional<QString> _trustedToken;
    // Receivers (by address) that presented another certificate than their entry pins, during
    // this run: their entries are kept, but not used.
    QSet<QString> _changedIdentities;
    std::vector<rtc::DesktopSource> _sources;
    rtc::VirtualScreenSupport _virtualSupport;
    std::optional<QString> _selectedSourceId;
    // The share under way shows a monitor made for it, of this size (invalid otherwise).
    QSize _virtualScreen;
    // What each receiver (by address) said of its screen, during this run.
    QHash<QString, QSize> _receiverScreens;
    int _fps = 30;
};
