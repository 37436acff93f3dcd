#pragma once

#include <QDBusVariant>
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

    explicit TitleBarTheme(QWindow *window);

    // The portal's current preference, or Unknown when there is no portal or no preference.
    static Scheme readScheme();
    void apply(Scheme scheme);

private Q_SLOTS:
    void _settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QWindow *_window;
};
