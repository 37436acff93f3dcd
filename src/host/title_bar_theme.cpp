#include "title_bar_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
TitleBarTheme::Scheme fromPortal(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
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
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
           QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
}

} // namespace

TitleBarTheme::TitleBarTheme(QWindow *window) : QObject(window), _window(window)
{
    const Scheme scheme = readScheme();
    apply(scheme);
    if (hasSessionBus())
        QDBusConnection::sessionBus().connect(
            portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
            SLOT(_settingChanged(QString, QString, QDBusVariant)));
}

TitleBarTheme::Scheme TitleBarTheme::readScheme()
{
    if (!hasSessionBus())
        return Scheme::Unknown;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Scheme::Unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearance << colorScheme;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Scheme::Unknown;
    return fromPortal(reply.arguments().constFirst());
}

void TitleBarTheme::_settingChanged(const QString &group, const QString &key,
                                    const QDBusVariant &value)
{
    if (group == appearance && key == colorScheme)
        apply(fromPortal(value.variant()));
}

void TitleBarTheme::apply(Scheme scheme)
{
    if (scheme == Scheme::Unknown)
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    // Window managers of the GTK family draw the frame dark or light from this property.
    xcb_connection_t *connection = x11->connection();
    static const char name[] = "_GTK_THEME_VARIANT";
    const auto atomCookie = xcb_intern_atom(connection, 0, sizeof(name) - 1, name);
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom)
        return;
    const QByteArray variant = scheme == Scheme::Dark ? "dark" : "light";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(_window->winId()),
                        atom->atom, XCB_ATOM_STRING, 8, variant.size(), variant.constData());
    xcb_flush(connection);
    free(atom);
}
