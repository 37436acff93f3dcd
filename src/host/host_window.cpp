#include "host_window.h"

#include "title_bar_theme.h"
#include "ui/glimmora_app.h"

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
