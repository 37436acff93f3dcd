// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The screens' test engine and renderer are header classes; their meta-object code is compiled
// here, once, for every test that links glimmora_ui_test_support.
#include "ui_test_support.h"

#include "ui/glimmora_app.h"

#include <QColor>
#include <QQmlEngine>

std::unique_ptr<QQuickView> openAppWindow(QSize size, QString *error)
{
    auto window = std::make_unique<QQuickView>();
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->setColor(QColor(0x0D, 0x11, 0x17));
    window->resize(size);
    GlimmoraApp::prepareEngine(*window->engine());
    window->setSource(GlimmoraApp::rootUrl());
    if (window->status() != QQuickView::Ready) {
        *error = window->errors().value(0).toString();
        return nullptr;
    }
    return window;
}
