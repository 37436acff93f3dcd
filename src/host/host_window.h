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

    // Loads the UI; false, with the reason on standard error, when it cannot be created.
    bool createUi();
};
