// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/client/signaling_client_state.h"
#include "core/protocol/signal_message.h"

#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <memory>
#include <vector>

// Everything a client signalled, in order: "state:paired", "paired", "error:bad-pin",
// "message:answer". QSignalSpy keeps one signal; this keeps the order across all four.
struct EventLog
{
    QStringList events;
    std::vector<SignalMessage> messages;
    QString pairedToken;
    QString pairedSenderId;

    void attach(SignalingClient &client)
    {
        QObject::connect(&client, &SignalingClient::stateChanged, &client,
                         [this](SignalingClient::State s) { events << u"state:" + stateName(s); });
        QObject::connect(&client, &SignalingClient::paired, &client,
                         [this](const QString &token, const QString &senderId) {
                             events << QStringLiteral("paired");
                             pairedToken = token;
                             pairedSenderId = senderId;
                         });
        QObject::connect(&client, &SignalingClient::errorReceived, &client,
                         [this](const QString &reason) { events << u"error:" + reason; });
        QObject::connect(&client, &SignalingClient::messageReceived, &client,
                         [this](const SignalMessage &m) {
                             events << u"message:" + m.type();
                             messages.push_back(m);
                         });
    }
    int count(const QString &event) const { return int(events.count(event)); }
};

// A loopback port on which connections are refused at once. The port stays bound (but does not
// listen) for the holder's lifetime, so nothing else can take its number meanwhile.
class RefusingPort
{
public:
    RefusingPort() { _holder.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _holder.localPort(); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }

private:
    QTcpSocket _holder;
};

// The receiver's own connection to its server: keeps the PIN and everything the server sent it.
class ReceiverPeer
{
public:
    explicit ReceiverPeer(quint16 port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &text) {
                             auto m = SignalMessage::tryParse(text);
                             if (!m)
                                 return;
                             if (m->messageType() == MessageType::Pin)
                                 pin = m->pin().value_or(QString());
                             messages.push_back(*m);
                         });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?role=receiver").arg(port)));
    }

    QStringList received() const
    {
        QStringList out;
        for (const auto &m : messages)
            out << m.type() + u'/' + m.from().value_or(QString()) + u'/' +
                       m.payloadText("n").value_or(QString());
        return out;
    }
    void send(const SignalMessage &m) { socket.sendTextMessage(m.toString()); }

    QWebSocket socket;
    QString pin;
    std::vector<SignalMessage> messages;
};

// Forwards TCP connections to a target port so that a test can cut every live connection while
// the server behind stays up, as a dropped Wi-Fi link would.
class TcpProxy : public QObject
{
public:
    explicit TcpProxy(quint16 targetPort) : _targetPort(targetPort)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *in = _server.nextPendingConnection()) {
                in->setParent(this);
                auto *out = new QTcpSocket(this);
                _pairs.push_back({in, out});
                QObject::connect(in, &QTcpSocket::readyRead, out, [in, out] {
                    if (out->state() == QAbstractSocket::ConnectedState)
                        out->write(in->readAll());
                });
                QObject::connect(out, &QTcpSocket::connected, in,
                                 [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QTcpSocket::readyRead, in,
                                 [in, out] { in->write(out->readAll()); });
                QObject::connect(in, &QTcpSocket::disconnected, out, [out] { out->abort(); });
                QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->abort(); });
                out->connectToHost(QHostAddress::LocalHost, _targetPort);
                ++accepted;
            }
        });
    }

    quint16 port() const { return _server.serverPort(); }
    void cutAll()
    {
        for (auto &[in, out] : _pairs) {
            in->abort();
            out->abort();
        }
        _pairs.clear();
    }

    int accepted = 0;

private:
    quint16 _targetPort;
    QTcpServer _server;
    std::vector<std::pair<QTcpSocket *, QTcpSocket *>> _pairs;
};
