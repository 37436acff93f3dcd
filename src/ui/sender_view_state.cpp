#include "ui/sender_view_state.h"

#include "core/webrtc/engine/engine.h"
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_manager.h"
#include "ui/glimmora_app.h"
#include "ui/ui_log.h"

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
        // Screens only: a window would change size and place under the capture.
        std::vector<rtc::DesktopSource::Type> kinds{rtc::DesktopSource::Type::Screen};
        auto listing = _engine()->getDesktopSources(std::move(kinds));
        std::vector<rtc::DesktopSource> sources = co_await std::move(listing);
        if (!self)
            co_return;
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

QVariantList SenderViewState::sources() const
{
    QVariantList list;
    for (const auto &source : _sources) {
        const QString label =
            source.name.isEmpty() ? QStringLiteral("Ekran ") + source.id : source.name;
        list << QVariantMap{
            {QStringLiteral("id"), source.id},
            {QStringLiteral("label"), label},
            {QStringLiteral("screen"), source.type == rtc::DesktopSource::Type::Screen}};
    }
    return list;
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
    _setStatus(
        _trustedToken
            ? QStringLiteral("🔒 Bu cihazla önceden eşleşildi. PIN girmeden bağlanabilirsiniz!")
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
    if (_rtc)
        _rtc->setSystemAudioEnabled(!_systemAudioMuted);
}

void SenderViewState::toggleMicrophone()
{
    _micMuted = !_micMuted;
    Q_EMIT micMutedChanged();
    if (_rtc)
        _rtc->setMicrophoneEnabled(!_micMuted);
}

void SenderViewState::_setStatus(const QString &status)
{
    if (status == _status)
        return;
    _status = status;
    Q_EMIT statusChanged();
}

void SenderViewState::_setSharing(bool sharing)
{
    if (sharing == _isSharing)
        return;
    _isSharing = sharing;
    Q_EMIT sharingChanged();
}
