// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "waiting_connections.h"

#include "event_wait.h"
#include "core/protocol/signal_message.h"

#include <QUrl>
#include <QWebSocket>

WaitingConnections::WaitingConnections(quint16 port, int count, int openAtOnce, QObject *parent)
    : QObject(parent), _port(port), _count(count), _openAtOnce(std::max(1, openAtOnce))
{}

WaitingConnections::~WaitingConnections()
{
    for (auto &socket : _sockets) {
        socket->disconnect(this);
        socket->abort();
    }
}

bool WaitingConnections::open(std::chrono::milliseconds timeout)
{
    // Records when opening began; `settle` writes `openingMs` relative to it when the last
    // connection settles. This loop only fills the first `_openAtOnce` slots, and each settled
    // handshake starts the next one. For example, with a count of 100 and 8 at once, eight start
    // here and the other 92 start one by one from `settle`.
    _firstOpenMs = bench::nowMs();
    while (_inFlight < _openAtOnce && _started < _count)
        _openNext();
    const bool settled = bench::waitUntil(
        [this] { return _outcome.challenged + _outcome.failed >= _count; }, timeout);
    // `settle` writes `openingMs` only when every connection has settled, so on a time-out it is
    // set here to the time spent up to the time-out.
    if (!settled)
        _outcome.openingMs = bench::nowMs() - _firstOpenMs;
    return settled;
}

void WaitingConnections::_openNext()
{
    // The index is read before the increment, so the sockets are named waiting-0, waiting-1, and
    // so on up to count minus one.
    const int index = _started++;
    ++_inFlight;
    auto &socket = _sockets.emplace_back(std::make_unique<QWebSocket>());
    QWebSocket *raw = socket.get();
    // One handshake in flight per slot: once this one is settled (challenged or failed), the slot
    // goes to the next connection. `settled` keeps a later close from counting twice.
    auto settled = std::make_shared<bool>(false);
    auto settle = [this, settled](bool challenged) {
        if (std::exchange(*settled, true))
            return false;
        ++(challenged ? _outcome.challenged : _outcome.failed);
        if (_outcome.challenged + _outcome.failed == _count)
            _outcome.openingMs = bench::nowMs() - _firstOpenMs;
        --_inFlight;
        // Settling frees this slot for the next connection, as long as not all have been started.
        if (_started < _count)
            _openNext();
        return true;
    };
    connect(raw, &QWebSocket::textMessageReceived, this, [settle](const QString &text) {
        const auto message = SignalMessage::tryParse(text);
        // The first text message settles the connection; any message that is not a challenge
        // counts as failed.
        settle(message && message->type() == QLatin1String("challenge"));
    });
    connect(raw, &QWebSocket::disconnected, this, [this, settle] {
        // A close before settling counts as failed. A close after settling counts as closed early,
        // unless `close()` has begun.
        if (!settle(false) && !_closing)
            ++_outcome.closedEarly;
    });
    connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [settle] { settle(false); });
    raw->open(QUrl(
        QStringLiteral("ws://127.0.0.1:%1/ws?role=sender&name=waiting-%2").arg(_port).arg(index)));
}

int WaitingConnections::openCount() const
{
    return int(std::count_if(_sockets.begin(), _sockets.end(), [](const auto &socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}

bool WaitingConnections::close(std::chrono::milliseconds timeout)
{
    // Set before closing, so the disconnects this causes are not counted as closed early.
    _closing = true;
    for (auto &socket : _sockets)
        socket->close();
    // Waits for every socket, failed ones included, to reach the unconnected state.
    return bench::waitUntil(
        [this] {
            return std::all_of(_sockets.begin(), _sockets.end(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        timeout);
}
