#include "sender_session.h"

#include <QPointer>
#include <cstdio>

SenderSession::SenderSession(QUrl server, QString pin, Settings settings, QObject *parent)
    : QObject(parent), _settings(settings),
      _client(QStringLiteral("Bench"), std::move(pin), std::move(server), std::nullopt),
      _manager(&_client)
{
    _client.on(QStringLiteral("paired"), [this](const SignalMessage &message) {
        std::printf("test-sender: paired as %s\n", qPrintable(message.from().value_or(QString())));
        std::fflush(stdout);
        _startCapture();
    });
    _client.on(QStringLiteral("answer"), [this](const SignalMessage &message) {
        if (message.payload() && message.payload()->is_object())
            _manager.handleAnswer(*message.payload());
    });
    _client.on(QStringLiteral("ice"), [this](const SignalMessage &message) {
        if (message.payload() && message.payload()->is_object())
            _manager.addCandidate(*message.payload());
    });
    _client.on(QStringLiteral("error"), [this](const SignalMessage &message) {
        _fail(QStringLiteral("server error: ") + message.reason().value_or(QString()));
    });
}

SenderSession::~SenderSession() = default;

void SenderSession::start()
{
    _client.connect();
}

QCoro::Task<> SenderSession::_startCapture()
{
    QPointer<SenderSession> self(this);
    try {
        co_await _manager.startScreenCapture(_settings.audio, false, _settings.audio, _settings.fps,
                                             std::nullopt);
        if (self && _settings.bitrateKbps > 0)
            co_await _applyBitrate();
    } catch (const std::exception &e) {
        if (self)
            _fail(QStringLiteral("capture: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> SenderSession::_applyBitrate()
{
    auto pc = _manager.peerConnection();
    for (const auto &sender : co_await pc->getSenders()) {
        if (!sender->track() || sender->track()->kind() != QLatin1String("video"))
            continue;
        auto parameters = sender->parameters();
        for (auto &encoding : parameters.encodings)
            encoding.maxBitrate = _settings.bitrateKbps * 1000;
        co_await sender->setParameters(parameters);
    }
}

void SenderSession::_fail(const QString &reason)
{
    if (_done)
        return;
    _done = true;
    _client.close();
    Q_EMIT finished(false, reason);
}
