// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "title_bar_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

namespace {

// The desktop portal's bus name, object path and settings interface. `Read` and `SettingChanged`
// name a setting by namespace and key.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
TitleBarTheme::Scheme fromPortal(QVariant value)
{
    // Unwraps as many D-Bus variant layers as the value carries, down to the plain number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    // A value that is not a number, or any number other than 1 or 2, gives Unknown, so "no
    // preference" changes nothing.
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return TitleBarTheme::Scheme::Unknown;
    return scheme == 1   ? TitleBarTheme::Scheme::Dark
           : scheme == 2 ? TitleBarTheme::Scheme::Light
                         : TitleBarTheme::Scheme::Unknown;
}

// Without a session bus there is no portal to ask; never start a bus just for this.
bool hasSessionBus()
{
    // Either the bus address is in the environment, or a socket exists at the runtime directory's
    // `bus` path.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
           QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
}

} // namespace

TitleBarTheme::TitleBarTheme(QWindow *window) : QObject(window), _window(window)
{
    if (!hasSessionBus())
        return;
    // Connected before the first `Read` goes out, so a change made while that call is pending is
    // still seen.
    QDBusConnection::sessionBus().connect(portalService, portalPath, settingsInterface,
                                          QStringLiteral("SettingChanged"), this,
                                          SLOT(_settingChanged(QDBusMessage)));
    _askPortal();
}

void TitleBarTheme::_askPortal()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearance << colorScheme;
    // Times out after 5 s. The watcher is the object's child, so it goes away with it if no answer
    // has come.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // Deleted later, not at once: the watcher is still emitting its own signal here.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // No portal, no such setting, or no answer in time: the window manager's default stays.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            apply(fromPortal(reply.arguments().constFirst()));
    });
}

void TitleBarTheme::_settingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // Every other setting the portal announces is ignored.
    if (arguments.size() >= 3 && arguments.at(0).toString() == appearance &&
        arguments.at(1).toString() == colorScheme)
        apply(fromPortal(arguments.at(2)));
}

void TitleBarTheme::apply(Scheme scheme)
{
    // Unknown leaves both the stored scheme and the window's property as they were.
    if (scheme == Scheme::Unknown)
        return;
    // The signal fires only on a real change, but the property is written again each time.
    if (scheme != _scheme) {
        _scheme = scheme;
        Q_EMIT schemeChanged();
    }
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform answers for X11 too, without a connection.
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Window managers of the GTK family draw the frame dark or light from this property.
    static const char name[] = "_GTK_THEME_VARIANT";
    // Creates the atom if the server does not have it yet. The length leaves out the string's
    // terminator. The reply call waits for the server.
    const auto atomCookie = xcb_intern_atom(connection, 0, sizeof(name) - 1, name);
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom)
        return;
    const QByteArray variant = scheme == Scheme::Dark ? "dark" : "light";
    // Format 8 with the byte count: the property holds "dark" or "light" without a terminator.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(_window->winId()),
                        atom->atom, XCB_ATOM_STRING, 8, variant.size(), variant.constData());
    xcb_flush(connection);
    // xcb allocates each reply with malloc, so the caller frees it.
    free(atom);
}
