// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

class QQmlEngine;

// The application's entry: what runs before the first frame, and the root of its UI.
namespace GlimmoraApp {

// Starts the media engine with "zeroPlayoutDelay", keeping screen-capture grants among the user's
// preferences. A failure is swallowed on purpose: the screens come up all the same, and media
// operations fail later in their own places; the screens say why (mediaEngineFailureText()).
void initializeMediaEngine();

// The screens' language. Their texts are written in Turkish; English comes from a translation.
enum class Language { Turkish, English };
// The language for the user's languages in their order of preference (QLocale::uiLanguages():
// LANGUAGE, then LC_ALL, LC_MESSAGES, LANG on Unix): the first Turkish or English one wins. "C"
// (no language chosen) gives Turkish, the screens' own; a list of only other languages English,
// which more of their speakers read than Turkish.
Language chooseLanguage(const QStringList &uiLanguages);
// Chooses the language from the system's and installs its translations on the application: the
// screens' English catalogue (built into the resources under :/i18n) and Qt's own catalogue for
// its dialogs (qt_tr / qt_en from Qt's translations folder). After the application object is
// made, before any QML loads; once per process.
Language installTranslations();
// The language installTranslations() chose; Turkish before it ran (tests that do not call it).
Language language();
// How numbers are written in that language (decimal comma in Turkish).
QLocale numberLocale();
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
