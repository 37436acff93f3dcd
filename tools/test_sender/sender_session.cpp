#include "sender_session.h"

#include "core/protocol/pin_proof.h"
#include "core/protocol/signal_message.h"

#include <cstdio>

SenderSession::SenderSession(QUrl server, QString pin, SenderPipeline::Settings settings,
                             QObject *parent)
    : QObject(parent), _server(std::move(server)), _pin(std::move(pin)),
      _pipeline(std::move(settings), this)
{
    connect(&_socket, &QWebSocket::textMessageReceived, this, &SenderSession::_onMessage);
    connect(&_socket, &QWebSocket::disconnected, this,
            [this] { _fail(QStringLiteral("the server closed the connection")); });
    connect(&_pipeline, &SenderPipeline::failed, this, &SenderSession::_fail);
    connect(&_pipeline, &SenderPipeline::localDescription, this,
            [this](const QString &type, const QString &sdp) {
                _send(SignalMessage(
                    QStringLiteral("offer"),
                    {.payload = Json{{"sdp", sdp.toStdString()}, {"type", type.toStdString()}}}));
            });
    connect(&_pipeline, &SenderPipeline::localCandidate, this,
            [this](const QString &mid, int mline, const QString &candidate) {
                Json payload{{"candidate", candidate.toStdString()},
                             {"sdpMid", mid.isEmpty() ? Json() : Json(mid.toStdString())},
                             {"sdpMLineIndex", mline}};
                _send(SignalMessage(QStringLiteral("ice"), {.payload = payload}));
            });
}

void SenderSession::start()
{
    _socket.open(_server);
}

void SenderSession::_send(const SignalMessage &message)
{
    _socket.sendTextMessage(message.toString());
}

void SenderSession::_fail(const QString &reason)
{
    if (_done)
        return;
    _done = true;
    _pipeline.stop();
    Q_EMIT finished(false, reason);
}

void SenderSession::_onMessage(const QString &text)
{
    const auto message = SignalMessage::tryParse(text);
    if (!message)
        return;
    const QString &type = message->type();
    if (type == QStringLiteral("challenge")) {
        const QString salt = message->payloadText("salt").value_or(QString());
        _send(SignalMessage(
            QStringLiteral("auth"),
            {.payload = Json{{"proof", PinProof::compute(_pin, salt).toStdString()}}}));
    } else if (type == QStringLiteral("paired")) {
        std::printf("test-sender: paired as %s\n", qPrintable(message->from().value_or(QString())));
        std::fflush(stdout);
        if (!_pipeline.start())
            _fail(QStringLiteral("pipeline: ") + _pipeline.errorString());
    } else if (type == QStringLiteral("answer")) {
        _pipeline.setRemoteDescription(message->payloadText("type").value_or(QString()),
                                       message->payloadText("sdp").value_or(QString()));
    } else if (type == QStringLiteral("ice")) {
        const auto &payload = message->payload();
        if (!payload || !payload->is_object())
            return;
        const auto index = payload->find("sdpMLineIndex");
        const int mline =
            index != payload->end() && index->is_number_integer() ? index->get<int>() : -1;
        _pipeline.addRemoteCandidate(mline, message->payloadText("candidate").value_or(QString()));
    } else if (type == QStringLiteral("error")) {
        _fail(QStringLiteral("server error: ") + message->reason().value_or(QString()));
    }
}
