#include "test_netns.h"

#include <QByteArray>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const insideVar = "GLIMMORA_TEST_NETNS";
const char *const reasonVar = "GLIMMORA_TEST_NETNS_UNAVAILABLE";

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

int ip(const QStringList &args)
{
    return run(QStringList{QStringLiteral("ip")} + args);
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
    const int id = int(getpid() % 100000);
    const QString ns = QStringLiteral("glm-media-%1").arg(id);
    const QString a = QStringLiteral("gma%1").arg(id);
    const QString b = QStringLiteral("gmb%1").arg(id);
    const QString subnet = QStringLiteral("10.214.%1").arg(id % 250);
    const QList<QStringList> setup = {
        {QStringLiteral("netns"), QStringLiteral("add"), ns},
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"),
         QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("add"), a,
         QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
         QStringLiteral("name"), b},
        {QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
         subnet + QStringLiteral(".1/30"), QStringLiteral("dev"), a},
        {QStringLiteral("-n"), ns, QStringLiteral("addr"), QStringLiteral("add"),
         subnet + QStringLiteral(".2/30"), QStringLiteral("dev"), b},
        // No IPv6 link-local addresses: they would appear later, after duplicate address
        // detection, and a browser that sees its network change aborts what it is loading.
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), a,
         QStringLiteral("addrgenmode"), QStringLiteral("none")},
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), b,
         QStringLiteral("addrgenmode"), QStringLiteral("none")},
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), a,
         QStringLiteral("up")},
        {QStringLiteral("-n"), ns, QStringLiteral("link"), QStringLiteral("set"), b,
         QStringLiteral("up")},
        {QStringLiteral("-n"), ns, QStringLiteral("route"), QStringLiteral("add"),
         QStringLiteral("default"), QStringLiteral("dev"), a},
    };
    for (const auto &step : setup) {
        if (ip(step) != 0) {
            ip({QStringLiteral("netns"), QStringLiteral("del"), ns});
            qputenv(reasonVar, "cannot create a network namespace (ip " +
                                   step.join(QLatin1Char(' ')).toLocal8Bit() + " failed)");
            return -1;
        }
    }
    qputenv(insideVar, ns.toLocal8Bit());
    QStringList command{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns};
    for (int i = 0; i < argc; ++i)
        command << QString::fromLocal8Bit(argv[i]);
    const int code = run(command);
    ip({QStringLiteral("netns"), QStringLiteral("del"), ns}); // takes the veth pair with it
    return code;
}

QString netnsUnavailableReason()
{
    if (qEnvironmentVariableIsSet(insideVar))
        return {};
    return qEnvironmentVariableIsSet(reasonVar) ? qEnvironmentVariable(reasonVar)
                                                : QStringLiteral("not inside a test namespace");
}
