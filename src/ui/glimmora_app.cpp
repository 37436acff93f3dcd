// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/glimmora_app.h"

#include "core/webrtc/engine/engine.h"
#include "ui/preferences_restore_token_store.h"
#include "ui/ui_log.h"
#include "ui/video_view_binding.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTranslator>

namespace GlimmoraApp {

namespace {

Language chosenLanguage = Language::Turkish;

// Loads `file` ("glimmora_en" from the resources, or Qt's "qt_tr" from its folder) and installs
// it on the application, which owns it from then on. A missing Qt catalogue only leaves Qt's own
// dialogs in English, so it is logged, not fatal.
void installTranslator(const QString &file, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(file, folder)) {
        qCInfo(lcUi) << "No translation" << file << "in" << folder;
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

} // namespace

Language chooseLanguage(const QStringList &uiLanguages)
{
    for (const QString &name : uiLanguages) {
        // "C" and "POSIX": no language was chosen; the screens speak their own.
        if (name == u"C" || name == u"POSIX")
            return Language::Turkish;
        const QString language = name.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (language == u"tr")
            return Language::Turkish;
        if (language == u"en")
            return Language::English;
    }
    // Named languages that the screens do not speak: English is the more widely read of the two.
    return uiLanguages.isEmpty() ? Language::Turkish : Language::English;
}

Language installTranslations()
{
    chosenLanguage = chooseLanguage(QLocale::system().uiLanguages());
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (chosenLanguage == Language::English) {
        installTranslator(QStringLiteral("glimmora_en"), QStringLiteral(":/i18n"));
        installTranslator(QStringLiteral("qt_en"), qtFolder);
    } else {
        // The texts are written in Turkish: only Qt's own need a catalogue.
        installTranslator(QStringLiteral("qt_tr"), qtFolder);
    }
    return chosenLanguage;
}

Language language()
{
    return chosenLanguage;
}

QLocale numberLocale()
{
    return chosenLanguage == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                               : QLocale(QLocale::Turkish, QLocale::Turkey);
}

void initializeMediaEngine()
{
    rtc::EngineOptions options =
        rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
    options.restoreTokens = std::make_shared<PreferencesRestoreTokenStore>();
    try {
        rtc::initialize(options);
    } catch (...) {
        // The engine has logged what is missing; the screens show mediaEngineFailureText().
    }
}

QString mediaEngineFailureText()
{
    if (rtc::Engine::instance())
        return {};
    const auto &failure = rtc::Engine::startFailure();
    if (!failure)
        return {};
    const auto say = [](const char *text) {
        return QCoreApplication::translate("GlimmoraApp", text);
    };
    const QString failed =
        say(QT_TRANSLATE_NOOP("GlimmoraApp", "❌ Medya motoru başlatılamadı: %1"));
    if (failure->missingElements.isEmpty())
        return failed.arg(failure->reason);
    const QString missing = failure->missingElements.join(QStringLiteral(", "));
    const QString packages = failure->packages.join(QStringLiteral(", "));
    //: GStreamer elements that are not installed, and the Debian package (one, or several) that
    //: brings them.
    QString details = say(QT_TRANSLATE_NOOP("GlimmoraApp", "%1 eksik")).arg(missing);
    if (failure->packages.size() == 1)
        details = say(QT_TRANSLATE_NOOP("GlimmoraApp", "%1 eksik (%2 paketini kurun)"))
                      .arg(missing, packages);
    else if (failure->packages.size() > 1)
        details = say(QT_TRANSLATE_NOOP("GlimmoraApp", "%1 eksik (%2 paketlerini kurun)"))
                      .arg(missing, packages);
    return failed.arg(details);
}

void shutdownMediaEngine()
{
    rtc::Engine::install(nullptr);
}

void applyStyle()
{
    // A style chosen in the environment wins, as in any Qt program.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
    // The defaults of every control, popups (which live in the window's overlay) included.
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    qputenv("QT_QUICK_CONTROLS_MATERIAL_ACCENT", "#18FFFF");
    qputenv("QT_QUICK_CONTROLS_MATERIAL_PRIMARY", "#18FFFF");
    qputenv("QT_QUICK_CONTROLS_MATERIAL_BACKGROUND", "#0D1117");
}

void prepareEngine(QQmlEngine &engine)
{
    // Qt 6.4 does not look in the module's resource folder by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The video item's QML type exists only once the engine has loaded GStreamer's plug-in.
    VideoViews::choose();
}

QUrl rootUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Glimmora/GlimmoraApp.qml"));
}

} // namespace GlimmoraApp
