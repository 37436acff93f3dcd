// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "host_window.h"

#include "title_bar_theme.h"
#include "ui/glimmora_app.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <cstdio>

HostWindow::HostWindow()
{
    setTitle(QStringLiteral("Glimmora"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor(0x0D, 0x11, 0x17));
    resize(initialSize);
    setFramePosition(initialPosition);
}

void HostWindow::chooseRenderLoop()
{
    if (qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        return;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return; // no OpenGL here: Qt's choice stands
    const QByteArray renderer(
        reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    if (renderer.contains("llvmpipe") || renderer.contains("softpipe") ||
        renderer.contains("SwiftShader")) {
        qputenv("QSG_RENDER_LOOP", "basic");
        // The basic loop draws on an update request, which Qt delivers 5 ms late to let input
        // gather: 5 ms more on every picture. Measured with one 1080p tile, 13 ms from a frame's
        // arrival to its swap instead of 18-20 ms; four tiles 19-25 ms either way.
        if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
            qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
        std::fprintf(stderr, "Software OpenGL (%s): the basic render loop.\n",
                     renderer.constData());
    }
}

bool HostWindow::createUi()
{
    GlimmoraApp::prepareEngine(*engine());
    setSource(GlimmoraApp::rootUrl());
    if (status() != QQuickView::Ready || !rootObject()) {
        std::fprintf(stderr, "Failed to create the user interface.\n");
        for (const QQmlError &error : errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    new TitleBarTheme(this);
    return true;
}
