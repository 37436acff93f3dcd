// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A full-screen window that paints the benchmark's stamp (StampPattern) at a fixed frame rate, for
// a screen-sharing sender (Chromium) to capture: the stamp carries the moment each picture was
// painted. A bar sweeps across the rest of the screen so that every picture has motion to encode.

#include "stamp_pattern.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

namespace {

class StampWindow : public QRasterWindow
{
public:
    explicit StampWindow(int fps) : _period(1'000'000'000LL / fps)
    {
        _clock.start();
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            ++_frame;
            update(); // the picture and its stamp are made in paintEvent
            schedule();
        });
        schedule();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const StampPattern::Stamp stamp{StampPattern::nowMicros(), _counter++};
        QPainter painter(this);
        const int w = width();
        const int band = StampPattern::bandHeight(w);
        painter.fillRect(QRect(0, band, w, height() - band), QColor(40, 60, 90));
        const int barWidth = w / 10;
        const int x = int((_frame * 8) % std::uint64_t(w + barWidth)) - barWidth;
        painter.fillRect(QRect(x, band, barWidth, height() - band), QColor(230, 180, 60));

        bool bits[StampPattern::columns * StampPattern::rows];
        StampPattern::encodeBits(stamp, bits);
        for (int r = 0; r < StampPattern::rows; ++r) {
            for (int c = 0; c < StampPattern::columns; ++c) {
                const auto box = StampPattern::cell(w, c, r);
                painter.fillRect(QRect(box.x, box.y, box.width, box.height),
                                 bits[r * StampPattern::columns + c] ? Qt::white : Qt::black);
            }
        }
    }

private:
    // Paces by the clock, not by timer intervals, so that the rate does not drift.
    void schedule()
    {
        const qint64 next = (_frame + 1) * _period;
        const qint64 wait = (next - _clock.nsecsElapsed()) / 1'000'000;
        _timer.start(int(std::max<qint64>(0, wait)));
    }

    qint64 _period;
    QElapsedTimer _clock;
    QTimer _timer;
    std::uint64_t _frame = 0;
    std::uint32_t _counter = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Full-screen stamped window"));
    parser.addHelpOption();
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Pictures per second."),
                                 QStringLiteral("fps"), QStringLiteral("30"));
    parser.addOption(fps);
    // Only the stamp's rows across the top of the screen, above everything: the rest of the
    // screen stays visible to the capture (an application's own window, for instance).
    const QCommandLineOption band(QStringLiteral("band"),
                                  QStringLiteral("Cover only the top band that holds the stamp."));
    parser.addOption(band);
    parser.process(app);

    StampWindow window(std::max(1, parser.value(fps).toInt()));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (parser.isSet(band)) {
        window.setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.setGeometry(screen.x(), screen.y(), screen.width(),
                           StampPattern::bandHeight(screen.width()));
    } else {
        window.setFlags(Qt::FramelessWindowHint);
        window.setGeometry(screen);
    }
    window.show();
    return app.exec();
}
