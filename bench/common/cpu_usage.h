// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

// Processor time of this process or another one of the machine, and its share of one core over
// a stretch of wall time.
namespace bench {

// User and system time of this process, all threads.
double ownCpuSeconds();
// User and system time of another process, from /proc; -1 when it is unknown (gone, no /proc).
double processCpuSeconds(qint64 pid);

// Started once; percent() is the process's CPU time since then over the wall time since then,
// in percent of one core (200 is two cores busy). -1 when the process could not be read.
class CpuMeter
{
public:
    // 0 measures this process.
    explicit CpuMeter(qint64 pid = 0) : _pid(pid) {}

    void start();
    double percent() const;
    double wallSeconds() const;

private:
    double read() const;

    qint64 _pid;
    double _cpuAtStart = -1;
    qint64 _wallAtStartNs = 0;
};

} // namespace bench
