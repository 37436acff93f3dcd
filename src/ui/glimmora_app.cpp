// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/glimmora_app.h"

#include "core/webrtc/engine/engine.h"
#include "ui/preferences_restore_token_store.h"
#include "ui/ui_log.h"
#include "ui/video_view_binding.h"

#include <QQmlEngine>
#include <QQuickStyle>

namespace GlimmoraApp {

void initializeMediaEngine()
{
    rtc::EngineOptions options = rtc::EngineOptions::fromFlags({QStringLiteral("zeroPlayoutDelay")});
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
    QString text = QStringLiteral("❌ Medya motoru başlatılamadı: ");
    if (failure->missingElements.isEmpty())
        return text + failure->reason;
    text += failure->missingElements.join(QStringLiteral(", ")) + QStringLiteral(" eksik");
    if (failure->packages.size() == 1)
        text += QStringLiteral(" (") + failure->packages.first() + QStringLiteral(" paketini kurun)");
    else if (failure->packages.size() > 1)
        text += QStringLiteral(" (") + failure->packages.join(QStringLiteral(", ")) +
                QStringLiteral(" paketlerini kurun)");
    return text;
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
