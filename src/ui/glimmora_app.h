// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

// The application's entry: what runs before the first frame, and the root of its UI.
namespace GlimmoraApp {

// Starts the media engine with "zeroPlayoutDelay", keeping screen-capture grants among the user's
// preferences. A failure is swallowed on purpose: the screens come up all the same, and media
// operations fail later in their own places; the screens say why (mediaEngineFailureText()).
void initializeMediaEngine();
// One line for the screens when the media engine could not start, naming what is missing and
// the package to install where known ("❌ Medya motoru başlatılamadı: nicesrc eksik ..."); empty
// while the engine runs.
QString mediaEngineFailureText();
// Ends the media engine while the application object still exists, so that no engine thread
// outlives main() and runs into the process's static destruction.
void shutdownMediaEngine();
// The dark theme (Qt Quick Controls' Material style in the product's colours). Before any QML.
void applyStyle();
// Makes the application's QML module reachable from `engine`.
void prepareEngine(QQmlEngine &engine);
// The root item: the home screen inside the page stack that full pages are pushed on.
QUrl rootUrl();

} // namespace GlimmoraApp
