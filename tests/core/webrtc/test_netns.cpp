// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "test_netns.h"

#include <QByteArray>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const insideVar = "GLIMMORA_TEST_NETNS";
const char *const reasonVar = "GLIMMORA_TEST_NETNS_UNAVAILABLE";

// The child's exit code when it could not set its namespace up; the reason is on the pipe.
constexpr int setupFailed = 125;

int run(const QStringList &args)
{
    std::vector<QByteArray> owned;
    for (const auto &a : args)
        owned.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (auto &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child, already in its new namespace: both ends of the veth pair stay in it, so the
// names and the subnet need not differ between runs.
QString setUpNamespace()
{
    const QString a = QStringLiteral("gma0");
    const QString b = QStringLiteral("gmb0");
    const QString subnet = QStringLiteral("10.214.%1").arg(getpid() % 250);
    const QList<QStringList> setup = {
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("link"), QStringLiteral("add"), a, QStringLiteral("type"),
         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), b},
        {QStringLiteral("addr"), QStringLiteral("add"), subnet + QStringLiteral(".1/30"),
         QStringLiteral("dev"), a},
        {QStringLiteral("addr"), QStringLiteral("add"), subnet + QStringLiteral(".2/30"),
         QStringLiteral("dev"), b},
        // No IPv6 link-local addresses: they would appear later, after duplicate address
        // detection, and a browser that sees its network change aborts what it is loading.
        {QStringLiteral("link"), QStringLiteral("set"), a, QStringLiteral("addrgenmode"),
         QStringLiteral("none")},
        {QStringLiteral("link"), QStringLiteral("set"), b, QStringLiteral("addrgenmode"),
         QStringLiteral("none")},
        {QStringLiteral("link"), QStringLiteral("set"), a, QStringLiteral("up")},
        {QStringLiteral("link"), QStringLiteral("set"), b, QStringLiteral("up")},
        {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
         QStringLiteral("dev"), a},
    };
    for (const auto &step : setup)
        if (run(QStringList{QStringLiteral("ip")} + step) != 0)
            return QStringLiteral("cannot set up a network namespace (ip ") +
                   step.join(QLatin1Char(' ')) + QStringLiteral(" failed)");
    return {};
}

} // namespace

int rerunInOwnNetns(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(insideVar) || qEnvironmentVariableIsSet(reasonVar))
        return -1;
    if (geteuid() != 0) {
        qputenv(reasonVar, "network namespaces need root");
        return -1;
    }
    Q_UNUSED(argc);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        qputenv(reasonVar, "cannot create a pipe");
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        // A test killed on its time-out takes its re-run with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(setupFailed);
        QString failure;
        if (unshare(CLONE_NEWNET) != 0)
            failure = QStringLiteral("cannot create a network namespace: ") +
                      QString::fromLocal8Bit(std::strerror(errno));
        else
            failure = setUpNamespace();
        if (failure.isEmpty()) {
            setenv(insideVar, "1", 1);
            execv("/proc/self/exe", argv); // closes the report pipe: nothing to say
            failure = QStringLiteral("cannot run the test again");
        }
        const QByteArray text = failure.toLocal8Bit();
        [[maybe_unused]] const ssize_t written = ::write(report[1], text.data(), text.size());
        _exit(setupFailed);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        qputenv(reasonVar, "cannot fork");
        return -1;
    }
    QByteArray failure;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    if (!failure.isEmpty()) { // the tests go on here, outside, and skip saying why
        qputenv(reasonVar, failure);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString netnsUnavailableReason()
{
    if (qEnvironmentVariableIsSet(insideVar))
        return {};
    return qEnvironmentVariableIsSet(reasonVar) ? qEnvironmentVariable(reasonVar)
                                                : QStringLiteral("not inside a test namespace");
}
