// The sharing flow of the sender screen: the start and stop buttons, and what one attempt does
// with its signaling client's events.
#include "core/webrtc/webrtc_manager.h"
#include "ui/sender_view_state.h"
#include "ui/ui_log.h"

#include <QRegularExpression>

using glimmora::Json;

// One press of the start button that passed the form's tests. Its handlers use these as they
// were at the press; everything else (monitor, sounds, frame rate) is read when it is needed.
struct SenderViewState::Attempt
{
    QString address; // trimmed; the key of the trust token
    std::optional<QString> token;
    QPointer<SignalingClient> client;
    QPointer<WebRtcManager> manager;
};

namespace {

// Ends what one attempt made. The manager's disposal is not waited for by anybody; it deletes
// the manager (and then the client it sent through) once the connection is really down.
QCoro::Task<> releaseDetached(QPointer<SignalingClient> client, QPointer<WebRtcManager> manager)
{
    if (client)
        client->close();
    if (manager) {
        co_await manager->dispose();
        delete manager.data();
    }
    if (client)
        client->deleteLater();
}

} // namespace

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

QString SenderViewState::errorText(const QString &reason)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("bad-pin"), QStringLiteral("PIN kodu hatalı!")},
        {QStringLiteral("bad-token"),
         QStringLiteral("Kayıtlı cihaz süresi doldu. Lütfen PIN ile tekrar bağlanın.")},
        {QStringLiteral("room-full"), QStringLiteral("Oda dolu (en fazla 4 kaynak).")},
        {QStringLiteral("rate-limited"),
         QStringLiteral("Çok fazla hatalı deneme! Lütfen 1 dakika bekleyin.")},
        {QStringLiteral("receiver-gone"), QStringLiteral("Alıcı kapandı.")},
        {QStringLiteral("pin-mismatch"),
         QStringLiteral("PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin.")},
        {QStringLiteral("receiver-changed"),
         QStringLiteral("Alıcının kimliği değişti: PIN ile yeniden eşleştirin")},
        {QStringLiteral("receiver-unverified"),
         QStringLiteral("Alıcı kimliğini kanıtlayamadı; bağlantı kesildi.")},
        {QStringLiteral("version-mismatch"),
         QStringLiteral("Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin.")},
        {QStringLiteral("connection-failed"),
         QStringLiteral(
             "Alıcıya bağlanılamadı. IP adresini ve alıcının açık olduğunu kontrol edin.")},
    };
    // The client reports an error message that names no reason as "unknown".
    if (reason.isEmpty() || reason == QLatin1String("unknown"))
        return QStringLiteral("Bilinmeyen hata");
    return texts.value(reason, reason);
}

bool SenderViewState::_isCurrent(const std::shared_ptr<Attempt> &attempt) const
{
    return attempt && attempt == _attempt;
}

void SenderViewState::startSharing()
{
    _startSharing();
}

QCoro::Task<> SenderViewState::_startSharing()
{
    // A press while an attempt is still connecting or pairing replaces it: two attempts alive
    // would both pair with the receiver and both start a capture.
    if (_attempt)
        _stopSharing();

    const QString address = _address.trimmed();
    const QString pin = _pin.trimmed();
    const QString name = _name.trimmed().isEmpty() ? QStringLiteral("Cihaz") : _name.trimmed();
    const std::optional<QString> token = _trustedToken ? _trustedToken : _lookupToken(address);

    if (address.isEmpty()) {
        _setStatus(QStringLiteral("Lütfen alıcı adresini girin veya listeden seçin."));
        co_return;
    }
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!token && !sixDigits.match(pin).hasMatch()) {
        _setStatus(QStringLiteral("Lütfen 6 haneli PIN kodunu girin."));
        co_return;
    }
    _setStatus(token ? QStringLiteral("🔒 Kayıtlı cihaz olarak bağlanılıyor...")
                     : QStringLiteral("Alıcıya bağlanılıyor..."));

    const QUrl uri = receiverUri(address);
    if (!uri.isValid()) {
        // Nothing else would ever report it: the connecting text would stay for good.
        _setStatus(QStringLiteral("❌ Alıcı adresi okunamadı. Örnek: 192.168.1.100:8788"));
        co_return;
    }

    auto attempt = std::make_shared<Attempt>();
    attempt->address = address;
    attempt->token = token;
    // The stored entry as a whole: a version-2 one pins the receiver's certificate.
    ReceiverTrust trust;
    if (token) {
        const auto stored = _trustStore ? _trustStore->getTrust(address) : std::nullopt;
        trust = stored && stored->token == *token ? *stored : ReceiverTrust{*token};
    }
    // Neither has a parent: they outlive the screen until the connection is down.
    auto *client = new SignalingClient(
        name, pin.isEmpty() ? QString::fromLatin1(placeholderPin) : pin, uri, trust);
    client->setTiming(_settings.clientTiming);
    auto *manager = new WebRtcManager(client, _settings.engine);
    attempt->client = client;
    attempt->manager = manager;
    _attempt = attempt;
    _client = client;
    _rtc = manager;

    connect(client, &SignalingClient::stateChanged, this,
            [this, attempt](SignalingClient::State state) { _onClientState(attempt, state); });
    connect(client, &SignalingClient::paired, this,
            [this, attempt](const QString &, const QString &) { _onPaired(attempt); });
    connect(client, &SignalingClient::messageReceived, this,
            [this, attempt](const SignalMessage &message) { _onMessage(attempt, message); });
    connect(client, &SignalingClient::errorReceived, this,
            [this, attempt](const QString &reason) { _onError(attempt, reason); });

    co_await client->open();
}

void SenderViewState::stopSharing()
{
    _stopSharing();
    _setStatus(QStringLiteral("⏹ Yayın durduruldu."));
}

void SenderViewState::_stopSharing()
{
    const auto attempt = std::exchange(_attempt, nullptr);
    _client = nullptr;
    _rtc = nullptr;
    if (attempt) {
        // Its later events (the socket's end, a message already in flight) must not reach us.
        if (attempt->client)
            disconnect(attempt->client, nullptr, this, nullptr);
        releaseDetached(attempt->client, attempt->manager);
    }
    _setSharing(false);
}

void SenderViewState::_onClientState(const std::shared_ptr<Attempt> &attempt,
                                     SignalingClient::State state)
{
    // While live a dropped connection changes nothing on screen: the client retries, and reports
    // "connection-failed" when it gives up.
    if (!_isCurrent(attempt) || _isSharing)
        return;
    if (state == SignalingClient::State::Connecting)
        _setStatus(QStringLiteral("Alıcıya bağlanılıyor..."));
    else if (state == SignalingClient::State::Authenticating)
        _setStatus(QStringLiteral("Doğrulanıyor..."));
}

QCoro::Task<> SenderViewState::_onPaired(std::shared_ptr<Attempt> attempt)
{
    if (!_isCurrent(attempt) || !attempt->client)
        co_return;
    QPointer<SenderViewState> self(this);

    const std::optional<QString> issued = attempt->client->issuedToken();
    if (issued && !issued->isEmpty()) {
        if (_trustStore) {
            // The store writes the disk in the background and logs a failure there; the share
            // matters more than the shortcut, so the capture goes on either way.
            _trustStore->saveTrust(attempt->address, attempt->client->receiverTrust());
            _devices->refreshTrust();
            if (_address.trimmed() == attempt->address)
                _setTrustedToken(*issued);
        } else {
            qCWarning(lcUi) << "No trust store: the token for" << attempt->address
                            << "is not kept; the next start asks for the PIN again";
        }
    }
    _setStatus(QStringLiteral("Eşleşti! Ekran yakalanıyor..."));

    const bool systemAudio = _shareSystemAudio;
    const bool microphone = _shareMicrophone;
    const int fps = _fps;
    const std::optional<QString> sourceId = _sources.empty() ? std::nullopt : _selectedSourceId;
    QPointer<WebRtcManager> manager = attempt->manager;
    if (!manager)
        co_return;
    QString failure;
    try {
        co_await manager->startScreenCapture(systemAudio || microphone, microphone, systemAudio,
                                             fps, sourceId);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("bilinmeyen hata");
    }
    // A later press or the stop button ended this attempt meanwhile: its outcome is nobody's.
    if (!self || !_isCurrent(attempt))
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcUi) << "Screen capture failed:" << failure;
        _setStatus(QStringLiteral("Ekran yakalama hatası: ") + failure);
        _stopSharing();
        co_return;
    }
    // A new share's sound tracks start enabled: the switches show that.
    if (std::exchange(_systemAudioMuted, false))
        Q_EMIT systemAudioMutedChanged();
    if (std::exchange(_micMuted, false))
        Q_EMIT micMutedChanged();
    _status = QStringLiteral("🟢 Canlı Yayında");
    _isSharing = true;
    Q_EMIT statusChanged();
    Q_EMIT sharingChanged();
}

QCoro::Task<> SenderViewState::_onMessage(std::shared_ptr<Attempt> attempt, SignalMessage message)
{
    const bool answer = message.type() == QLatin1String("answer");
    if (!answer && message.type() != QLatin1String("ice"))
        co_return;
    if (!_isCurrent(attempt) || !message.payload() || !message.payload()->is_object())
        co_return;
    QPointer<WebRtcManager> manager = attempt->manager;
    if (!manager)
        co_return;
    try {
        if (answer)
            co_await manager->handleAnswer(*message.payload());
        else
            co_await manager->addCandidate(*message.payload());
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "Handling the receiver's" << message.type() << "failed:" << e.what();
    }
}

void SenderViewState::_onError(const std::shared_ptr<Attempt> &attempt, const QString &reason)
{
    if (!_isCurrent(attempt))
        return;
    // A receiver with another certificate is paired with again by PIN, as its text says.
    if (reason == QLatin1String("bad-token") || reason == QLatin1String("receiver-changed")) {
        if (_trustStore) {
            _trustStore->removeToken(attempt->address);
            _devices->refreshTrust();
        }
        _setTrustedToken(std::nullopt); // the PIN field comes back
    }
    _setStatus(QStringLiteral("❌ ") + errorText(reason));
    _stopSharing();
}
