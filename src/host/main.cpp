// The program the user starts: it opens the window and hands it to the application library.
#include "host_window.h"
#include "test_control.h"
#include "ui/glimmora_app.h"

#include <QGuiApplication>
#include <QScopeGuard>

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Glimmora"));
    // Lets the desktop match the window to the installed menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.glimmora.Glimmora"));
    // Nothing is drawn before the media engine is ready (or has failed to start).
    GlimmoraApp::initializeMediaEngine();
    const auto engineShutdown = qScopeGuard(&GlimmoraApp::shutdownMediaEngine);

    HostWindow window;
    if (!window.createUi())
        return 1;
    window.show();
    // Only for end-to-end tests, which set its variable: see test_control.h.
    TestControl::createIfRequested(&window);
    return QGuiApplication::exec();
}
