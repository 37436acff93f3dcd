// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/sender_view_state.h"

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "ui/glimmora_app.h"
#include "ui/ui_log.h"

#include <QRegularExpression>
#include <QTimer>

SenderViewState::Settings &SenderViewState::defaultSettings()
{
    static Settings settings;
    return settings;
}

SenderViewState::SenderViewState(QObject *parent) : SenderViewState(defaultSettings(), parent) {}

SenderViewState::SenderViewState(Settings settings, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _devices(new DiscoveredDevicesModel(this))
{
    _devices->setTrustLookup(
        [this](const QString &endpoint) { return _lookupToken(endpoint).has_value(); });
}

SenderViewState::~SenderViewState()
{
    if (_discovery)
        _discovery->dispose();
    if (_clockTimer)
        _clockTimer->stop();
    _stopSharing();
}

rtc::Engine *SenderViewState::_engine() const
{
    rtc::Engine *engine = _settings.engine ? _settings.engine : rtc::Engine::instance();
    if (!engine)
        throw rtc::WebRtcError("the media engine has not been initialised");
    return engine;
}

void SenderViewState::start()
{
    if (std::exchange(_started, true))
        return;
    // A sender without a media engine can pair but never share: say so before the user tries.
    if (const QString engineError = GlimmoraApp::mediaEngineFailureText();
        !_settings.engine && !engineError.isEmpty())
        _setStatus(engineError);
    _clockTimer = new QTimer(this);
    _clockTimer->setTimerType(Qt::PreciseTimer);
    _clockTimer->setInterval(_settings.clockInterval);
    connect(_clockTimer, &QTimer::timeout, this, &SenderViewState::_tick);
    _clockTimer->start();
    _initDiscovery();
    _loadDesktopSources();
}

void SenderViewState::_initDiscovery()
{
    auto trustStore = std::make_unique<TrustStore>();
    if (!trustStore->open()) {
        // Without the store no token is ever found, and the list stays empty: the user can still
        // type an address and a PIN.
        qCWarning(lcUi) << "Trust store could not be opened:" << trustStore->errorString();
        return;
    }
    _trustStore = std::move(trustStore);
    _devices->refreshTrust();

    // This screen only listens; receivers announce themselves.
    _discovery = new DiscoveryService(_settings.discovery, this);
    connect(_discovery, &DiscoveryService::devicesChanged, this,
            [this](const QList<DiscoveredDevice> &devices) { _devices->setDevices(devices); });
    _discovery->startListening();
}

QString SenderViewState::formatClock(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

void SenderViewState::_tick()
{
    // Read afresh at every tick: the text is the wall clock's, not a count of ticks.
    const QDateTime now = _settings.clock ? _settings.clock() : QDateTime::currentDateTime();
    const QString text = formatClock(now.time());
    if (text == _clockText)
        return;
    _clockText = text;
    Q_EMIT clockTextChanged();
}

void SenderViewState::loadDesktopSources()
{
    _loadDesktopSources();
}

QCoro::Task<> SenderViewState::_loadDesktopSources()
{
    QPointer<SenderViewState> self(this);
    try {
        // Screens only: a window would change size and place under the capture. And the entry
        // that makes a monitor for the TV, where the desktop can.
        std::vector<rtc::DesktopSource::Type> kinds{rtc::DesktopSource::Type::Screen,
                                                    rtc::DesktopSource::Type::VirtualScreen};
        auto listing = _engine()->getDesktopSources(std::move(kinds));
        std::vector<rtc::DesktopSource> sources = co_await std::move(listing);
        if (!self)
            co_return;
        _virtualSupport = _engine()->virtualScreenSupport();
        _sources = std::move(sources);
        Q_EMIT sourcesChanged();
        // An earlier choice stays even when its monitor is gone: the capture then falls back to
        // the default screen, and the user sees the selector name no entry.
        if (!_sources.empty() && !_selectedSourceId)
            _selectedSourceId = _sources.front().id;
        Q_EMIT selectedSourceIdChanged();
    } catch (const std::exception &e) {
        // The previous list and choice stay.
        qCWarning(lcUi) << "Listing the screens failed:" << e.what();
    }
    if (self)
        Q_EMIT sourcesLoaded();
}

QString SenderViewState::monitorLabel(int index, const QString &name)
{
    // Numbered as the second-monitor guide speaks of them; the output's own name beside it tells
    // which cable or virtual display it is.
    if (name.isEmpty())
        return tr("Ekran %1").arg(index + 1);
    return tr("Ekran %1 — %2").arg(QString::number(index + 1), name);
}

QVariantList SenderViewState::sources() const
{
    QVariantList list;
    for (size_t i = 0; i < _sources.size(); ++i) {
        const auto &source = _sources[i];
        const bool makesMonitor = source.type == rtc::DesktopSource::Type::VirtualScreen;
        const QString label =
            makesMonitor ? tr("➕ Sanal 2. Ekran (TV)") : monitorLabel(int(i), source.name);
        list << QVariantMap{
            {QStringLiteral("id"), source.id},
            {QStringLiteral("label"), label},
            {QStringLiteral("screen"), source.type == rtc::DesktopSource::Type::Screen},
            {QStringLiteral("virtual"), makesMonitor}};
    }
    return list;
}

int SenderViewState::monitorCount() const
{
    return int(std::count_if(_sources.begin(), _sources.end(), [](const rtc::DesktopSource &s) {
        return s.type != rtc::DesktopSource::Type::VirtualScreen;
    }));
}

QString SenderViewState::virtualScreenId() const
{
    for (const auto &source : _sources) {
        if (source.type == rtc::DesktopSource::Type::VirtualScreen)
            return source.id;
    }
    return {};
}

QString SenderViewState::virtualScreenText() const
{
    if (!_virtualScreen.isValid())
        return {};
    return tr("📺 Sanal 2. Ekran (TV) paylaşılıyor: %1×%2. Pencereleri masaüstünüzün sağındaki "
              "yeni ekrana sürükleyin.")
        .arg(_virtualScreen.width())
        .arg(_virtualScreen.height());
}

QString SenderViewState::linuxGuideText(const rtc::VirtualScreenSupport &support)
{
    using Method = rtc::VirtualScreenSupport::Method;
    using Lack = rtc::VirtualScreenSupport::Lack;
    switch (support.method) {
    case Method::X11:
        return tr("1. Yukarıdaki listeden \"➕ Sanal 2. Ekran (TV)\" seçeneğini seçin.\n"
                  "2. Yayını başlatın: Glimmora masaüstünüzün sağına TV'nin boyutunda yeni bir "
                  "ekran ekler.\n"
                  "3. Pencereleri fareyle sağa, TV ekranına sürükleyin.\n"
                  "4. Yayını durdurduğunuzda sanal ekran kaldırılır.");
    case Method::Sway:
        return tr("1. Yukarıdaki listeden \"➕ Sanal 2. Ekran (TV)\" seçeneğini seçin.\n"
                  "2. Yayını başlatın: sway yeni bir HEADLESS çıkışı açar; ekran seçme "
                  "penceresinde onu seçin (slurp ile: imleci en sağdaki ekranın sağ kenarının "
                  "ötesine götürüp tıklayın). Aynı oturumdaki sonraki yayınlar yeniden sormaz.\n"
                  "3. Pencereleri o çıkışa taşıyın (örneğin: swaymsg move container to output "
                  "HEADLESS-2).\n"
                  "4. Yayını durdurduğunuzda pencereler ana ekrana döner. sway 1.7 çıkışı "
                  "silemez: oturum kapanana dek ulaşılmaz bir yerde bekler ve sonraki yayında "
                  "yeniden kullanılır.");
    case Method::Portal:
        return tr("1. Yukarıdaki listeden \"➕ Sanal 2. Ekran (TV)\" seçeneğini seçin.\n"
                  "2. Yayını başlatın ve masaüstünün açtığı pencerede \"Sanal monitör\" (GNOME) "
                  "veya \"New Virtual Output\" (KDE Plasma) seçeneğini seçin.\n"
                  "3. Pencereleri yeni ekrana sürükleyin.\n"
                  "4. Yayını durdurduğunuzda masaüstü sanal ekranı kaldırır.");
    case Method::None:
        break;
    }
    QString why;
    switch (support.lack) {
    case Lack::GnomeX11:
        why = tr("GNOME'un X11 oturumu, programların açtığı ekranları tanımıyor. GNOME'un Wayland "
                 "oturumunda (GNOME 43 ve sonrası) sanal monitör kullanılabilir.");
        break;
    case Lack::NoMonitorExtension:
        why = tr("Bu X sunucusu sanal ekranları (RandR 1.5) desteklemiyor.");
        break;
    case Lack::ScreenCannotGrow:
        why = tr("X ekranı daha fazla büyüyemiyor: X sunucusunun izin verdiği en büyük boyuta "
                 "ulaşıldı.");
        break;
    case Lack::PortalTooOld:
    case Lack::UnknownCompositor:
        why = tr("Bu masaüstü sanal ekran açmayı desteklemiyor. X11 oturumları, sway, GNOME 43+ "
                 "(Wayland) ve KDE Plasma 5.27+ (Wayland) destekler.");
        break;
    case Lack::NoDisplay:
    case Lack::None:
        why = tr("Glimmora bu oturumda ekran yakalayamıyor.");
        break;
    }
    return why + QLatin1Char('\n') +
           tr("Bunun yerine bir Dummy HDMI fişi takın ve sistem ayarlarından ekranları "
              "genişletin; sonra \"Ekranları Yenile\" butonuna basıp yeni ekranı seçin.");
}

int SenderViewState::selectedSourceIndex() const
{
    if (!_selectedSourceId)
        return -1;
    for (size_t i = 0; i < _sources.size(); ++i) {
        if (_sources[i].id == *_selectedSourceId)
            return int(i);
    }
    return -1;
}

void SenderViewState::setSelectedSourceId(const QString &id)
{
    if (_selectedSourceId == id)
        return;
    _selectedSourceId = id;
    Q_EMIT selectedSourceIdChanged();
}

std::optional<QString> SenderViewState::_lookupToken(const QString &endpoint) const
{
    // A receiver that showed another certificate keeps its entry, but is paired with by PIN
    // from here on, when the user chooses to: the entry would only be refused again.
    if (_changedIdentities.contains(endpoint))
        return std::nullopt;
    return _trustStore ? _trustStore->getToken(endpoint) : std::nullopt;
}

void SenderViewState::_setTrustedToken(std::optional<QString> token)
{
    if (token == _trustedToken)
        return;
    const bool wasTrusted = _trustedToken.has_value();
    _trustedToken = std::move(token);
    if (wasTrusted != _trustedToken.has_value())
        Q_EMIT trustedChanged();
}

void SenderViewState::setAddress(const QString &text)
{
    if (text == _address)
        return;
    _address = text;
    Q_EMIT addressChanged();
    _devices->setSelectedEndpoint(text.trimmed());
    _setTrustedToken(_lookupToken(text.trimmed()));
}

void SenderViewState::selectDevice(int row)
{
    if (row < 0 || row >= _devices->rowCount())
        return;
    const QString endpoint = _devices->devices().at(row).endpoint();
    if (endpoint != _address) {
        _address = endpoint;
        Q_EMIT addressChanged();
    }
    _devices->setSelectedEndpoint(endpoint);
    _setTrustedToken(_lookupToken(endpoint));
    _setStatus(_trustedToken ? tr("🔒 Bu cihazla önceden eşleşildi. PIN girmeden bağlanabilirsiniz!")
                             : QString());
}

void SenderViewState::setPin(const QString &pin)
{
    if (pin == _pin)
        return;
    _pin = pin;
    Q_EMIT pinChanged();
}

void SenderViewState::setName(const QString &name)
{
    if (name == _name)
        return;
    _name = name;
    Q_EMIT nameChanged();
}

void SenderViewState::setShareSystemAudio(bool on)
{
    if (on == _shareSystemAudio)
        return;
    _shareSystemAudio = on;
    Q_EMIT shareSystemAudioChanged();
}

void SenderViewState::setShareMicrophone(bool on)
{
    if (on == _shareMicrophone)
        return;
    _shareMicrophone = on;
    Q_EMIT shareMicrophoneChanged();
}

void SenderViewState::setFps(int fps)
{
    // Two modes only.
    fps = fps >= 60 ? 60 : 30;
    if (fps == _fps)
        return;
    _fps = fps;
    Q_EMIT fpsChanged();
}

void SenderViewState::toggleSystemAudio()
{
    _systemAudioMuted = !_systemAudioMuted;
    Q_EMIT systemAudioMutedChanged();
    if (_session)
        _session->setSystemAudioEnabled(!_systemAudioMuted);
}

void SenderViewState::toggleMicrophone()
{
    _micMuted = !_micMuted;
    Q_EMIT micMutedChanged();
    if (_session)
        _session->setMicrophoneEnabled(!_micMuted);
}

void SenderViewState::_setStatus(const QString &status)
{
    const bool hadReason = std::exchange(_reason, std::nullopt).has_value();
    if (status == _status && !hadReason)
        return;
    _status = status;
    Q_EMIT statusChanged();
}

void SenderViewState::_setReason(SharingSession::Reason reason, const QString &detail)
{
    const QString status = statusText(reason, detail);
    if (status == _status && _reason == reason)
        return;
    _status = status;
    _reason = reason;
    Q_EMIT statusChanged();
}

bool SenderViewState::failed() const
{
    return _reason && SharingSession::isFailure(*_reason);
}

void SenderViewState::_setSharing(bool sharing)
{
    if (sharing == _isSharing)
        return;
    _isSharing = sharing;
    Q_EMIT sharingChanged();
}

bool SenderViewState::reconnecting() const
{
    return _session && _session->state() == SharingSession::State::Reconnecting;
}

QUrl SenderViewState::receiverUri(const QString &address)
{
    QString text = address;
    static const char *const schemes[] = {"http://", "https://", "ws://", "wss://"};
    const bool hasScheme = std::any_of(std::begin(schemes), std::end(schemes), [&](const char *s) {
        return text.startsWith(QLatin1String(s), Qt::CaseSensitive);
    });
    if (!hasScheme)
        text.prepend(QStringLiteral("http://"));
    QUrl uri(text, QUrl::StrictMode);
    // A receiver's address is a host and a port: anything more (a scheme typed in capitals
    // reads as a host "HTTP" and a path) is a typing mistake, not somewhere to connect to.
    const bool bare = uri.path().isEmpty() || uri.path() == QLatin1String("/");
    if (!uri.isValid() || uri.host().isEmpty() || !bare || uri.hasQuery() ||
        !uri.userInfo().isEmpty())
        return {};
    // The scheme's own default port counts as no port; port 80 is what a browser address names
    // without meaning it, and the receiver never listens there.
    const int port = uri.port();
    const bool httpsDefault = uri.scheme() == QLatin1String("https") && port == 443;
    if (port == -1 || port == 80 || httpsDefault)
        uri.setPort(SignalingClient::defaultPort);
    return uri;
}

namespace {

// A reason the server made up is shown as sent, but not at any length.
constexpr qsizetype maxReasonLength = 80;

} // namespace

QString SenderViewState::errorText(const QString &reason)
{
    // Without its "❌ ": an error's text is the rest of its status line.
    return statusText(SharingSession::reasonOfError(reason), reason).mid(2);
}

QString SenderViewState::statusText(SharingSession::Reason reason, const QString &detail)
{
    using Reason = SharingSession::Reason;
    const QString cross = QStringLiteral("❌ ");
    switch (reason) {
    case Reason::Connecting:
        return tr("Alıcıya bağlanılıyor...");
    case Reason::ConnectingWithToken:
        return tr("🔒 Kayıtlı cihaz olarak bağlanılıyor...");
    case Reason::Authenticating:
        return tr("Doğrulanıyor...");
    case Reason::Paired:
        return tr("Eşleşti! Ekran yakalanıyor...");
    case Reason::Linking:
        return tr("🔗 Alıcıyla görüntü bağlantısı kuruluyor...");
    case Reason::Live:
        return tr("🟢 Canlı Yayında");
    case Reason::LiveWithoutMicrophone:
        return tr("🟢 Canlı Yayında\n⚠️ Mikrofon açılamadı");
    case Reason::Reconnecting:
        return tr("🔄 Yeniden bağlanılıyor…");
    case Reason::Stopped:
        return tr("⏹ Yayın durduruldu.");
    case Reason::NoAnswer:
        return tr("❌ Alıcı yayına yanıt vermedi. Alıcının açık olduğunu kontrol edin.");
    case Reason::NoLink:
        return tr("❌ Görüntü bağlantısı kurulamadı: ağ, alıcıyla doğrudan bağlantıyı (UDP) "
                  "engelliyor olabilir.");
    case Reason::BadPin:
        return cross + tr("PIN kodu hatalı!");
    case Reason::BadToken:
        return cross + tr("Kayıtlı cihaz süresi doldu. Lütfen PIN ile tekrar bağlanın.");
    case Reason::RoomFull:
        return cross + tr("Oda dolu (en fazla 4 kaynak).");
    case Reason::RateLimited:
        return cross + tr("Çok fazla hatalı deneme! Lütfen 1 dakika bekleyin.");
    case Reason::ReceiverGone:
        return cross + tr("Alıcı kapandı.");
    case Reason::PinMismatch:
        return cross +
               tr("PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin.");
    case Reason::ReceiverChanged:
        return cross + tr("Alıcının kimliği değişti: PIN ile yeniden eşleştirin");
    case Reason::ReceiverUnverified:
        return cross + tr("Alıcı kimliğini kanıtlayamadı; bağlantı kesildi.");
    case Reason::VersionMismatch:
        return cross + tr("Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin.");
    case Reason::Unreachable:
        return cross +
               tr("Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu kontrol edin.");
    case Reason::OfferRefused:
        return cross + tr("Alıcı yayını açamadı; paylaşım durduruldu.");
    case Reason::UnknownError:
        return cross + tr("Bilinmeyen hata");
    case Reason::OtherError:
        return cross + detail.left(maxReasonLength);
    case Reason::CaptureCancelled:
        return tr("❌ Ekran seçilmedi: paylaşım başlatılmadı.");
    case Reason::CaptureUnavailable:
        return tr("❌ Bu masaüstünde ekran paylaşımı kullanılamıyor "
                  "(PipeWire ve ekran paylaşımı portalı gerekli).");
    case Reason::CaptureFailed:
        return tr("Ekran yakalama hatası: %1")
            .arg(detail.isEmpty() ? tr("bilinmeyen hata") : detail);
    case Reason::MediaStopped:
        return tr("❌ Yayın kesildi: %1").arg(detail);
    }
    return {};
}

void SenderViewState::startSharing()
{
    // A press while a share is still connecting or pairing replaces it: two alive would both
    // pair with the receiver and both start a capture.
    if (_session)
        _stopSharing();

    const QString address = _address.trimmed();
    const QString pin = _pin.trimmed();
    const QString name = _name.trimmed().isEmpty() ? tr("Cihaz") : _name.trimmed();
    const std::optional<QString> token = _trustedToken ? _trustedToken : _lookupToken(address);

    if (address.isEmpty()) {
        _setStatus(tr("Lütfen alıcı adresini girin veya listeden seçin."));
        return;
    }
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!token && !sixDigits.match(pin).hasMatch()) {
        _setStatus(tr("Lütfen 6 haneli PIN kodunu girin."));
        return;
    }
    const QUrl uri = receiverUri(address);
    if (!uri.isValid()) {
        // Nothing else would ever report it: the connecting text would stay for good.
        _setStatus(tr("❌ Alıcı adresi okunamadı. Örnek: 192.168.1.100:8788"));
        return;
    }

    SharingSession::Request request;
    request.address = address;
    request.name = name;
    request.pin = pin.isEmpty() ? QString::fromLatin1(placeholderPin) : pin;
    request.token = token;
    if (token && _trustStore) {
        if (const auto stored = _trustStore->getTrust(address); stored && stored->token == *token)
            request.trust = *stored;
    }
    request.uri = uri;
    request.clientTiming = _settings.clientTiming;
    request.engine = _settings.engine;
    request.resumeWindow = _settings.resumeWindow;
    request.answerDeadline = _settings.answerDeadline;
    request.connectDeadline = _settings.connectDeadline;
    auto *session = new SharingSession(
        std::move(request), [this] { return _captureChoice(); }, this);
    _session = session;
    // A new share's sound tracks start enabled: the switches show that.
    if (std::exchange(_systemAudioMuted, false))
        Q_EMIT systemAudioMutedChanged();
    if (std::exchange(_micMuted, false))
        Q_EMIT micMutedChanged();

    connect(session, &SharingSession::reasonChanged, this,
            [this, session] { _setReason(session->reason(), session->detail()); });
    connect(session, &SharingSession::stateChanged, this, [this](SharingSession::State state) {
        _setSharing(state == SharingSession::State::Live ||
                    state == SharingSession::State::Reconnecting);
        Q_EMIT reconnectingChanged();
    });
    connect(session, &SharingSession::hasMicrophoneChanged, this,
            &SenderViewState::hasMicrophoneChanged);
    connect(session, &SharingSession::tokenIssued, this,
            [this, address](const ReceiverTrust &trust) { _onTokenIssued(address, trust); });
    connect(session, &SharingSession::tokenRejected, this,
            [this, address] { _onTokenRejected(address); });
    connect(session, &SharingSession::receiverChanged, this,
            [this, address] { _onReceiverChanged(address); });
    connect(session, &SharingSession::failed, this, [this] { _stopSharing(); });
    connect(session, &SharingSession::receiverScreenTold, this,
            [this, address](QSize size) { _receiverScreens.insert(address, size); });
    connect(session, &SharingSession::screenFitted, this, [this](QSize size) {
        if (!_virtualScreen.isValid() || _virtualScreen == size)
            return;
        _virtualScreen = size;
        Q_EMIT virtualScreenTextChanged();
    });
    Q_EMIT sessionChanged();
    // The live panel says so while the share shows a monitor made for it; its size is the
    // engine's default until the receiver tells its own.
    if (!_sources.empty() && _selectedSourceId && *_selectedSourceId == virtualScreenId()) {
        _virtualScreen = _receiverScreens.value(address, rtc::VirtualScreenSupport::defaultSize);
        Q_EMIT virtualScreenTextChanged();
    }

    _setReason(session->reason());
    session->start();
}

CaptureRequest SenderViewState::_captureChoice() const
{
    // A monitor made for the TV takes the size the receiver told at an earlier share; the
    // engine's default the first time.
    return {.systemAudio = _shareSystemAudio,
            .microphone = _shareMicrophone,
            .fps = _fps,
            .sourceId = _sources.empty() ? std::nullopt : _selectedSourceId,
            .screenSize = _receiverScreens.value(_address.trimmed())};
}

void SenderViewState::_onTokenIssued(const QString &address, const ReceiverTrust &trust)
{
    const QString &token = trust.token;
    if (!_trustStore) {
        qCWarning(lcUi) << "No trust store: the token for" << address
                        << "is not kept; the next start asks for the PIN again";
        return;
    }
    // The store writes the disk in the background and logs a failure there; the share matters
    // more than the shortcut, so the capture goes on either way.
    _changedIdentities.remove(address); // paired anew: the entry now names the new certificate
    _trustStore->saveTrust(address, trust);
    _devices->refreshTrust();
    if (_address.trimmed() == address)
        _setTrustedToken(token);
}

void SenderViewState::_onTokenRejected(const QString &address)
{
    if (_trustStore) {
        _trustStore->removeToken(address);
        _devices->refreshTrust();
    }
    _setTrustedToken(std::nullopt); // the PIN field comes back
}

// Anyone who answers at the address could cause this, so the entry that pins the receiver's
// certificate stays: deleting it would hand the next pairing to whoever answered. The PIN field
// comes back for a pairing made on purpose; forgetting the receiver is the trusted list's job.
void SenderViewState::_onReceiverChanged(const QString &address)
{
    _changedIdentities.insert(address);
    if (_address.trimmed() == address)
        _setTrustedToken(std::nullopt);
}

void SenderViewState::stopSharing()
{
    const bool madeMonitor = _virtualScreen.isValid();
    _stopSharing();
    _setReason(SharingSession::Reason::Stopped);
    if (madeMonitor) {
        // sway 1.7 cannot delete an output: it is set aside, with its windows brought back.
        _status += QLatin1Char('\n') +
                   (_virtualSupport.method == rtc::VirtualScreenSupport::Method::Sway
                        ? tr("Sanal 2. Ekran (TV) bırakıldı: pencereleri ana ekrana döndü.")
                        : tr("Sanal 2. Ekran (TV) kaldırıldı."));
        Q_EMIT statusChanged();
    }
}

void SenderViewState::_stopSharing()
{
    if (SharingSession *session = std::exchange(_session, nullptr)) {
        // Its later events (the socket's end, a capture that completes) must not reach us.
        disconnect(session, nullptr, this, nullptr);
        session->stop();
        // It may be inside one of its own signals right now.
        session->deleteLater();
        Q_EMIT sessionChanged();
        Q_EMIT hasMicrophoneChanged();
        Q_EMIT reconnectingChanged();
    }
    _setSharing(false);
    if (std::exchange(_virtualScreen, QSize()).isValid())
        Q_EMIT virtualScreenTextChanged();
}
