// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app_sender.h"

#include "core/storage/preferences_store.h"
#include "event_wait.h"
#include "host_window.h"
#include "stamp_pattern.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QStandardPaths>
#include <QtQml/QQmlExtensionPlugin>

// Links the QML module's plugin in, so the application's QML types resolve in this process.
Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

void AppSender::prepareProcess()
{
    // Test mode is switched on before the store is reset and its default path is taken, so both
    // the reset and the removal act on the test location and not on the user's preferences. Every
    // run then starts from defaults.
    QStandardPaths::setTestModeEnabled(true);
    PreferencesStore::resetShared();
    QFile::remove(PreferencesStore::defaultFilePath());
    // The window opens on the receiver tab first: its server must not take the product's port,
    // and its beacon must not go out on the LAN.
    auto &receiver = ReceiverViewState::defaultSettings();
    receiver.server.port = 0;
    receiver.server.stunUrl.clear();
    receiver.discovery.target = QHostAddress::LocalHost;
    receiver.discovery.port = 0;
}

std::unique_ptr<QObject> AppSender::start(const RunConfig &config, quint16 serverPort,
                                          const QString &pin,
                                          std::function<void(const QString &)> fail)
{
    std::unique_ptr<AppSender> app(new AppSender);
    // Each early return hands back the partly built object, so the caller still owns it and
    // destroys it; fail carries the reason.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        fail(QStringLiteral("the application's sender needs an X display"));
        return app;
    }
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The share covers the whole screen, so the screen has to be exactly the mode's size.
    if (screen != QSize(config.width, config.height)) {
        fail(QStringLiteral("the X screen is %1x%2, not the mode's size")
                 .arg(screen.width())
                 .arg(screen.height()));
        return app;
    }
    HostWindow::chooseRenderLoop(); // as the program does
    app->_window = std::make_unique<HostWindow>();
    if (!app->_window->createUi()) {
        fail(QStringLiteral("the application's UI did not load"));
        return app;
    }
    // Below the stamped band, which the window must not cover.
    app->_window->setPosition(10, StampPattern::bandHeight(screen.width()) + 10);
    app->_window->show();
    auto *home = app->_window->rootObject()->findChild<QQuickItem *>(QStringLiteral("homeScreen"));
    if (!home) {
        fail(QStringLiteral("no home screen"));
        return app;
    }
    // Index 1 selects the sender tab. Its view model only appears once the tab has loaded, hence
    // the wait below.
    home->setProperty("currentIndex", 1);
    QObject *sender = nullptr;
    // All descendants are scanned again on each check until one inherits SenderViewState, for at
    // most 5 s.
    bench::waitUntil(
        [&] {
            for (QObject *o : app->_window->rootObject()->findChildren<QObject *>()) {
                if (o->inherits("SenderViewState"))
                    sender = o;
            }
            return sender != nullptr;
        },
        std::chrono::seconds(5));
    if (!sender) {
        fail(QStringLiteral("the sender tab did not open"));
        return app;
    }
    app->_sender = sender;
    sender->setProperty("shareSystemAudio", false);
    sender->setProperty("shareMicrophone", false);
    sender->setProperty("address", QStringLiteral("127.0.0.1:%1").arg(serverPort));
    sender->setProperty("pin", pin);
    sender->setProperty("fps", config.fps);
    QMetaObject::invokeMethod(sender, "startSharing");
    // A share that ends on its own says so ("failed"), and why in its status line.
    app->_watch.setInterval(100);
    // The lambda holds a QPointer copy, so the check is skipped once the view model is gone. While
    // "failed" stays true, fail is called again on every 100 ms tick.
    connect(&app->_watch, &QTimer::timeout, app.get(), [sender = app->_sender, fail] {
        if (sender && sender->property("failed").toBool())
            fail(QStringLiteral("the application's share failed: ") +
                 sender->property("status").toString());
    });
    app->_watch.start();
    return app;
}

// Polling stops first so fail is not called during teardown. A running share is stopped, and this
// waits up to 5 s for it to end before the window and its view model are destroyed.
AppSender::~AppSender()
{
    _watch.stop();
    if (_sender && _sender->property("sharing").toBool()) {
        QMetaObject::invokeMethod(_sender, "stopSharing");
        bench::waitUntil([this] { return !_sender || !_sender->property("sharing").toBool(); },
                         std::chrono::seconds(5));
    }
    _window.reset();
}
