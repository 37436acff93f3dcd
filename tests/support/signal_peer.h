// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A WebSocket peer for tests: records every message it receives, in order, and whether the
// server closed it.

#include "core/protocol/pin_proof.h"
#include "core/protocol/signal_message.h"

#include <QTest>
#include <QWebSocket>
#include <deque>

class SignalPeer : public QObject
{
public:
    explicit SignalPeer(const QUrl &url)
    {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            received.push_back(text);
            if (auto message = SignalMessage::tryParse(text))
                inbox.push_back(*message);
        });
        connect(&socket, &QWebSocket::connected, this, [this] { opened = true; });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(url);
    }

    static QUrl url(quint16 port, const QString &role, const QString &extraQuery = {})
    {
        return QUrl(
            QStringLiteral("ws://127.0.0.1:%1/ws?role=%2%3").arg(port).arg(role, extraQuery));
    }

    bool waitOpen(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return opened || closed; }, ms) && opened;
    }
    bool waitClosed(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return closed; }, ms);
    }

    // The next message, waiting for it if needed; none after the time-out.
    std::optional<SignalMessage> next(int ms = 5000)
    {
        if (!QTest::qWaitFor([this] { return !inbox.empty(); }, ms))
            return std::nullopt;
        SignalMessage message = inbox.front();
        inbox.pop_front();
        return message;
    }

    // Waits for the next message and checks its type; an empty QString on mismatch or time-out.
    QString nextType(int ms = 5000)
    {
        const auto message = next(ms);
        return message ? message->type() : QStringLiteral("<nothing>");
    }

    void send(const SignalMessage &message) { socket.sendTextMessage(message.toString()); }
    void sendText(const QString &text) { socket.sendTextMessage(text); }

    // Receiver side: the PIN of the first "pin" message.
    QString readPin()
    {
        const auto message = next();
        return message && message->type() == QLatin1String("pin")
                   ? message->pin().value_or(QString())
                   : QString();
    }

    // Sender side: the salt of the "challenge".
    QString readSalt()
    {
        const auto message = next();
        return message && message->type() == QLatin1String("challenge")
                   ? message->payloadText("salt").value_or(QString())
                   : QString();
    }

    void sendProof(const QString &pin, const QString &salt)
    {
        send(SignalMessage(
            QStringLiteral("auth"),
            {.payload = glimmora::Json{{"proof", PinProof::compute(pin, salt).toStdString()}}}));
    }

    QWebSocket socket;
    std::deque<SignalMessage> inbox;
    QStringList received;
    bool opened = false;
    bool closed = false;
};
