// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "host_program.h"

#include "host_window.h"
#include "ui/glimmora_app.h"

#include <QGuiApplication>
#include <QScopeGuard>

int runHostProgram(int argc, char **argv, const std::function<void(HostWindow &)> &onShown)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Glimmora"));
    // Lets the desktop match the window to the installed menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.glimmora.Glimmora"));
    // The screens speak the user's language (Turkish or English), Qt's dialogs too; before any
    // text is made.
    GlimmoraApp::installTranslations();
    // Before the media engine: the choice sets environment variables, and the engine's warm-up
    // and probe threads read the environment (GStreamer, OpenSSL); setenv beside a running
    // getenv is a race in the C library. It needs the application (for an OpenGL context), so
    // what runs by then is only Qt's own and the OpenGL driver's.
    HostWindow::chooseRenderLoop();
    // Nothing is drawn before the media engine is ready (or has failed to start).
    GlimmoraApp::initializeMediaEngine();
    const auto engineShutdown = qScopeGuard(&GlimmoraApp::shutdownMediaEngine);

    HostWindow window;
    if (!window.createUi())
        return 1;
    window.show();
    if (onShown)
        onShown(window);
    return QGuiApplication::exec();
}
