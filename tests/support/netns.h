// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Network namespaces without names, for tests that put programs on a network of their own. A
// namespace is held by a file descriptor of the test (and by whatever sockets and processes are
// in it): when the test ends, however it ends, the namespace and its links go with it. Named
// namespaces (`ip netns add`) outlive a test killed on its time-out.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testns {

// Puts this thread into the namespace of `fd` while the object lives: sockets made meanwhile
// stay in it, and so do processes started meanwhile.
class Enter
{
public:
    explicit Enter(int fd)
    {
        _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok = _home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    }
    ~Enter()
    {
        if (_home >= 0) {
            if (::setns(_home, CLONE_NEWNET) != 0)
                qFatal("Cannot return to the test's own network namespace");
            ::close(_home);
        }
    }
    Enter(const Enter &) = delete;
    Enter &operator=(const Enter &) = delete;
    bool ok = false;

private:
    int _home = -1;
};

// A new namespace, held by the returned descriptor (-1, and *error, when none can be made);
// this thread stays where it was.
inline int create(QString *error)
{
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0 || ::unshare(CLONE_NEWNET) != 0) {
        *error = QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (home >= 0)
            ::close(home);
        return -1;
    }
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::setns(home, CLONE_NEWNET) != 0)
        qFatal("Cannot return to the test's own network namespace");
    ::close(home);
    if (fd < 0)
        *error = QStringLiteral("cannot open the new namespace");
    return fd;
}

// For QProcess::setChildProcessModifier: the child dies with the test (a test killed on its
// time-out leaves no program behind) and, given a namespace, runs in it.
inline std::function<void()> child(int fd = -1)
{
    return [fd] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (fd >= 0 && ::setns(fd, CLONE_NEWNET) != 0)
            ::_exit(126);
    };
}

inline bool ip(const QStringList &args, QString *error)
{
    QProcess p;
    p.setChildProcessModifier(child());
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(p.readAllStandardError()).trimmed() + p.errorString();
        return false;
    }
    return true;
}

// Two namespaces on one veth link: `a` has <subnet>.1, `b` <subnet>.2, each with a default
// route through the link (the limited broadcast address and browsers need one), loopback up and
// no IPv6 link-local address turning up late, after duplicate address detection.
struct Pair
{
    int a = -1;
    int b = -1;
    QString error;
    bool created = false; // false: this machine cannot make namespaces (skip)
    bool ok = false;      // false with `created`: setting them up failed (fail)

    Pair(const QString &subnet, int prefixLength)
    {
        a = create(&error);
        b = a >= 0 ? create(&error) : -1;
        if (b < 0)
            return;
        created = true;
        // Not "veth…": libnice ignores interfaces of that prefix (with docker, virbr, vnet), and a
        // connection between the two would find no candidates.
        const QString devA = QStringLiteral("glma"), devB = QStringLiteral("glmb");
        const QString pathB = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(b);
        {
            Enter inA(a);
            if (!inA.ok || !ip({QStringLiteral("link"), QStringLiteral("add"), devA,
                                QStringLiteral("type"), QStringLiteral("veth"),
                                QStringLiteral("peer"), QStringLiteral("name"), devB,
                                QStringLiteral("netns"), pathB},
                               &error))
                return;
            if (!configure(devA, subnet + QStringLiteral(".1/") + QString::number(prefixLength)))
                return;
        }
        Enter inB(b);
        ok = inB.ok &&
             configure(devB, subnet + QStringLiteral(".2/") + QString::number(prefixLength));
    }
    ~Pair()
    {
        for (int fd : {a, b})
            if (fd >= 0)
                ::close(fd);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

private:
    // In the namespace this thread is in.
    bool configure(const QString &dev, const QString &address)
    {
        const QList<QStringList> steps = {
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
             QStringLiteral("up")},
            {QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"), dev},
            {QStringLiteral("link"), QStringLiteral("set"), dev, QStringLiteral("addrgenmode"),
             QStringLiteral("none")},
            {QStringLiteral("link"), QStringLiteral("set"), dev, QStringLiteral("up")},
            {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
             QStringLiteral("dev"), dev},
        };
        for (const QStringList &step : steps)
            if (!ip(step, &error))
                return false;
        return true;
    }
};

} // namespace testns
