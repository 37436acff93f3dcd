// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The window's own full-screen state. The fullscreen stream view covers the window's content
// only, so on the desktop leaving it changes nothing about the window.
class WindowUtils : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    static QCoro::Task<> exitFullScreen();
    // For QML, which never waits for it.
    Q_INVOKABLE void exitFullScreenLater() { exitFullScreen(); }
};
