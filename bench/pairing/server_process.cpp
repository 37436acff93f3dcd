// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "server_process.h"

#include "event_wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#if __has_include(<sys/prctl.h>)
#include <csignal>
#include <sys/prctl.h>
#endif

ServerProcess::~ServerProcess()
{
    // Stopping only a running process avoids the "had ended before" path.
    if (isRunning())
        stop();
}

bool ServerProcess::start(const QString &program, std::chrono::milliseconds timeout)
{
    // Its log would be interleaved with our figures; the server still formats every line, as it
    // does in the product.
    _process.setStandardErrorFile(QProcess::nullDevice());
#if __has_include(<sys/prctl.h>)
    // Should the benchmark be killed outright, the server must not live on without it.
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // Port 0 lets the server choose a free port, which is then read from its standard output.
    _process.setProgram(program);
    _process.setArguments(
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--loopback")});
    // All stdout is gathered into _output. The connection's context is _process, so it ends with
    // it.
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process,
                     [this] { _output += _process.readAllStandardOutput(); });
    _process.start();
    if (!_process.waitForStarted(int(timeout.count()))) {
        _error = _process.errorString();
        return false;
    }

    // The port is searched for in all output gathered so far; the wait also ends if the process
    // exits.
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
    QRegularExpressionMatch match;
    const bool reported = bench::waitUntil(
        [&] {
            match = listening.match(QString::fromUtf8(_output));
            return match.hasMatch() || !isRunning();
        },
        timeout);
    if (!reported || !match.hasMatch()) {
        // A process still running timed out; one that exited gets its output in the message.
        _error = isRunning() ? QStringLiteral("the server did not report its port in time")
                             : QStringLiteral("the server exited: ") + QString::fromUtf8(_output);
        stop();
        return false;
    }
    // A capture that does not parse as an unsigned short becomes port 0.
    _port = match.captured(1).toUShort();
    return true;
}

// Returns a description of how the process ended instead of failing.
QString ServerProcess::stop()
{
    if (_process.state() == QProcess::NotRunning) {
        if (_process.exitStatus() == QProcess::CrashExit)
            return QStringLiteral("had ended before: crashed or killed");
        return QStringLiteral("had ended before, exit code %1").arg(_process.exitCode());
    }
    // SIGTERM first with a 10 s grace, then kill with up to 5 s more.
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
        return QStringLiteral("did not stop on SIGTERM within 10 s; killed");
    }
    if (_process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("stopped, exit code %1").arg(_process.exitCode());
}

ServerProcess::Memory ServerProcess::memory() const
{
    Memory memory;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    // Not running or an unreadable status file gives a default-constructed Memory.
    if (!isRunning() || !status.open(QIODevice::ReadOnly))
        return memory;
    // Lines look like "VmRSS:	   12345 kB".
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Takes the first space-separated field after the colon: "VmRSS:\t   12345 kB" gives
        // 12345.
        const auto value = [&line] {
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
        };
        if (line.startsWith("VmRSS:"))
            memory.rssKiB = value();
        else if (line.startsWith("VmHWM:"))
            memory.hwmKiB = value();
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid()));
    // The number of entries in the fd directory is the count of open descriptors.
    if (descriptors.exists())
        memory.openFiles = int(descriptors.entryList(QDir::NoDotAndDotDot | QDir::System).size());
    return memory;
}
