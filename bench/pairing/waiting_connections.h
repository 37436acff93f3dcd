// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

class QWebSocket;

// Many sender connections that are challenged and then say nothing: the state that costs a
// server memory without any PIN being known.
class WaitingConnections : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        int challenged = 0;   // got their "challenge"
        int failed = 0;       // could not connect or were refused
        int closedEarly = 0;  // ended by the server while we still held them
        double openingMs = 0; // from the first open to the last challenge (or the time-out)
    };

    WaitingConnections(quint16 port, int count, int openAtOnce, QObject *parent = nullptr);
    ~WaitingConnections() override;

    // Opens every connection, at most `openAtOnce` handshakes in flight, and waits until each
    // one has its challenge or has failed. False on time-out.
    bool open(std::chrono::milliseconds timeout);
    // Sends each a close frame and waits until the server has answered all of them.
    bool close(std::chrono::milliseconds timeout);
    // The sockets still open.
    int openCount() const;
    const Outcome &outcome() const { return _outcome; }

private:
    void _openNext();

    quint16 _port;
    int _count;
    int _openAtOnce;
    int _started = 0;
    int _inFlight = 0;
    bool _closing = false;
    double _firstOpenMs = 0;
    Outcome _outcome;
    std::vector<std::unique_ptr<QWebSocket>> _sockets;
};
