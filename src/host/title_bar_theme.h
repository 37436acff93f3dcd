// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDBusMessage>
#include <QObject>

class QWindow;

// Follows the desktop's dark/light preference in the window's title bar, where the platform
// says what the preference is (the desktop portal's colour scheme); otherwise the window manager
// keeps its default.
class TitleBarTheme : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { Unknown, Dark, Light };

    // Asks the portal for the preference without waiting for it: the answer is applied when it
    // comes, so that a slow or stuck portal never holds the window back.
    explicit TitleBarTheme(QWindow *window);

    void apply(Scheme scheme);
    // What was applied last; Unknown until the portal has answered with a preference.
    Scheme scheme() const { return _scheme; }

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    // SettingChanged(group, key, value). Taken as the whole message: a slot with a QDBusVariant
    // parameter is not found by the string-based connect, which then fails without a word.
    void _settingChanged(const QDBusMessage &message);

private:
    void _askPortal();

    QWindow *_window;
    Scheme _scheme = Scheme::Unknown;
};
