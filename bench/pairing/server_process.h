// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QProcess>
#include <QString>
#include <chrono>

// The signaling server under test, run as its own process (the headless glimmora-server) so that
// its memory can be read apart from the benchmark's clients.
class ServerProcess
{
public:
    struct Memory
    {
        qint64 rssKiB = -1; // resident now (VmRSS)
        qint64 hwmKiB = -1; // highest resident so far (VmHWM)
        int openFiles = -1; // descriptors: one per connection it still holds, plus a few
    };

    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts `program` on a free loopback port and waits until it reports the port.
    bool start(const QString &program, std::chrono::milliseconds timeout);
    // Asks the server to stop (SIGTERM) and waits for it; kills it if it does not end in time.
    // Returns a description of how it ended.
    QString stop();

    bool isRunning() const { return _process.state() == QProcess::Running; }
    quint16 port() const { return _port; }
    qint64 pid() const { return _process.processId(); }
    QString errorString() const { return _error; }
    // Read from /proc/<pid>/status; -1 where the system does not tell.
    Memory memory() const;

private:
    QProcess _process;
    QByteArray _output;
    quint16 _port = 0;
    QString _error;
};
