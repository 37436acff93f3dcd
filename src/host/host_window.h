// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QQuickView>

// The program's one window: titled "Glimmora", 1280 x 720 at (10, 10), filled by the
// application's UI and shown once that UI exists.
class HostWindow : public QQuickView
{
    Q_OBJECT

public:
    static constexpr QPoint initialPosition{10, 10};
    static constexpr QSize initialSize{1280, 720};

    HostWindow();

    // Picks the scene graph's render loop before the first window exists. With a software
    // OpenGL (no GPU: Mesa's llvmpipe), the basic loop, which draws one window frame for all the
    // tiles that have a new picture, where the threaded loop draws one for each tile's: measured
    // with four 1080p tiles, 25 ms from a frame's arrival to its swap instead of 31-45 ms, with
    // less CPU; and it draws as soon as a picture arrives. A GPU keeps Qt's own choice, as does a
    // QSG_RENDER_LOOP the user set. It sets environment variables: call it once the application
    // object exists and before the media engine starts any thread (runHostProgram).
    static void chooseRenderLoop();

    // Loads the UI; false, with the reason on standard error, when it cannot be created.
    bool createUi();
};
