// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Runs the receiver's signaling server alone until interrupted: a headless receiver back end for
// black-box tests and benchmarks.

#include "core/server/signaling_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two ends of a socket pair: the signal handler writes to the second and a QSocketNotifier
// reads the first in the event loop. Both stay -1 if socketpair fails, and no handler is installed
// then.
int signalPipe[2] = {-1, -1};

// Only one byte is written here, because write is async-signal-safe and calls into Qt are not. The
// server is stopped later, on the main thread, when the notifier sees the byte.
void onSignal(int)
{
    const char byte = 1;
    // The result is ignored because a handler has no useful way to react to a failed write.
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before the parser processes the arguments and before the
    // notifier is parented to it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glimmora-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Glimmora signaling server"));
    parser.addHelpOption();
    // The default is 8788. A value of 0 is passed on as is, and the port actually bound is printed
    // below from server.port().
    QCommandLineOption portOption(QStringLiteral("port"),
                                  QStringLiteral("TCP port (0 picks a free one)."),
                                  QStringLiteral("port"), QStringLiteral("8788"));
    QCommandLineOption loopbackOption(QStringLiteral("loopback"),
                                      QStringLiteral("Listen on 127.0.0.1 only."));
    QCommandLineOption addressOption(QStringLiteral("address"),
                                     QStringLiteral("Listen on this IPv4 address only."),
                                     QStringLiteral("address"));
    QCommandLineOption stunOption(QStringLiteral("stun"),
                                  QStringLiteral("STUN server for the browser page (empty: none)."),
                                  QStringLiteral("url"));
    QCommandLineOption downloadOption(
        QStringLiteral("download-base"),
        QStringLiteral("Root of the download site the page links to."), QStringLiteral("url"));
    QCommandLineOption tlsDirOption(QStringLiteral("tls-dir"),
                                    QStringLiteral("Where the TLS certificate is kept."),
                                    QStringLiteral("dir"));
    QCommandLineOption noTlsOption(QStringLiteral("no-tls"), QStringLiteral("Plain HTTP only."));
    QCommandLineOption remoteReceiversOption(
        QStringLiteral("allow-remote-receivers"),
        QStringLiteral("Accept the receiver role from other machines too (by default only from "
                       "this one): anyone who reaches the port can then open rooms."));
    parser.addOptions({portOption, loopbackOption, addressOption, stunOption, downloadOption,
                       tlsDirOption, noTlsOption, remoteReceiversOption});
    parser.process(app);

    SignalingServer::Settings settings;
    bool ok = false;
    // toUShort fails on text and on anything above 65535. For example, "70000" leaves ok false and
    // exits with 2, the usage status, which is distinct from 1 for a server that cannot start.
    settings.port = parser.value(portOption).toUShort(&ok);
    if (!ok) {
        std::fprintf(stderr, "Invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    // --address is applied after --loopback, so when both are given the explicit address wins.
    if (parser.isSet(loopbackOption))
        settings.address = QHostAddress(QHostAddress::LocalHost);
    if (parser.isSet(addressOption)) {
        // Text that does not parse gives a null QHostAddress, whose protocol is not IPv4. It is
        // therefore rejected just like an IPv6 address.
        settings.address = QHostAddress(parser.value(addressOption));
        if (settings.address.protocol() != QAbstractSocket::IPv4Protocol) {
            std::fprintf(stderr, "Invalid address: %s\n", qPrintable(parser.value(addressOption)));
            return 2;
        }
    }
    if (parser.isSet(stunOption))
        settings.stunUrl = parser.value(stunOption);
    if (parser.isSet(downloadOption))
        settings.downloadBaseUrl = parser.value(downloadOption);
    if (parser.isSet(tlsDirOption))
        settings.tlsDirectory = parser.value(tlsDirOption);
    settings.tls = !parser.isSet(noTlsOption);
    settings.allowRemoteReceivers = parser.isSet(remoteReceiversOption);

    SignalingServer server(settings);
    if (!server.start()) {
        std::fprintf(stderr, "Cannot start the signaling server: %s\n",
                     qPrintable(server.errorString()));
        return 1;
    }

    // Handlers are installed only after socketpair succeeds, so onSignal never writes to -1.
    // Otherwise SIGINT and SIGTERM keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        // The lambda runs only inside app.exec(), while server is still in scope, so capturing it
        // by reference holds.
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server] {
            server.stop();
            QCoreApplication::quit();
        });
    }

    // The line is flushed at once so that a process reading stdout through a pipe learns the port,
    // for example with --port 0, while the server keeps running.
    std::printf("Glimmora signaling server listening on port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
