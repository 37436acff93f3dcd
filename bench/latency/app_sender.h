// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "latency_run.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class HostWindow;
class QQuickItem;

// The whole sender application in this process: the host's window with the application's UI,
// put on its sender tab (the millisecond clock on screen) and started as a user would: address,
// PIN, frame-rate mode, start, no sound. It shares the screen this process draws on, so the
// benchmark's stamp band above the window is captured with it. Talks to the screen through its
// properties and invokable methods only, as QML does.
class AppSender : public QObject
{
    Q_OBJECT

public:
    // Prepares the process for the application's UI (its QML module, test preference paths, no
    // receiver on the well-known port, no LAN beacon). Call once before start().
    static void prepareProcess();
    // RunConfig::InProcessSender.
    static std::unique_ptr<QObject> start(const RunConfig &config, quint16 serverPort,
                                          const QString &pin,
                                          std::function<void(const QString &)> fail);
    ~AppSender() override;

private:
    AppSender() = default;

    std::unique_ptr<HostWindow> _window;
    QPointer<QObject> _sender; // the sender screen's view model
    QTimer _watch;
};
