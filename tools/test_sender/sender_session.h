#pragma once

#include "sender_pipeline.h"

#include <QObject>
#include <QUrl>
#include <QWebSocket>

class SignalMessage;

// Pairs with a receiver's signaling server by PIN as any sender does ("challenge" → "auth" →
// "paired"), then offers the stamped stream and trades ICE candidates through the server.
class SenderSession : public QObject
{
    Q_OBJECT

public:
    SenderSession(QUrl server, QString pin, SenderPipeline::Settings settings,
                  QObject *parent = nullptr);

    void start();
    quint32 framesStamped() const { return _pipeline.framesStamped(); }

Q_SIGNALS:
    // The session is over: `ok` false when pairing or the media failed.
    void finished(bool ok, const QString &reason);

private:
    void _onMessage(const QString &text);
    void _send(const SignalMessage &message);
    void _fail(const QString &reason);

    QUrl _server;
    QString _pin;
    QWebSocket _socket;
    SenderPipeline _pipeline;
    bool _done = false;
};
