// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "cpu_usage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

qint64 monotonicNs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.nsecsElapsed();
}

} // namespace

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double CpuMeter::read() const
{
    return _pid == 0 ? ownCpuSeconds() : processCpuSeconds(_pid);
}

void CpuMeter::start()
{
    _cpuAtStart = read();
    _wallAtStartNs = monotonicNs();
}

double CpuMeter::wallSeconds() const
{
    return double(monotonicNs() - _wallAtStartNs) / 1e9;
}

double CpuMeter::percent() const
{
    const double now = read();
    const double wall = wallSeconds();
    if (_cpuAtStart < 0 || now < 0 || wall <= 0)
        return -1;
    return 100.0 * (now - _cpuAtStart) / wall;
}

} // namespace bench
