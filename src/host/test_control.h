#pragma once

#include <QObject>

class QQuickView;
class QSocketNotifier;

// A test-only remote control, present only when GLIMMORA_TEST_CONTROL is set: end-to-end tests run
// this program in another network namespace and on another X screen, where they cannot reach its
// objects. It reads one command a line on standard input and answers one line on standard output,
// "ctl: ok ...", "ctl: value ..." or "ctl: error ...":
//   click <objectName> [fx fy]   clicks the visible item of that name (at a fraction of its size,
//                                the centre by default), scrolling the sender page to it first
//   type <text>                  types the text into the focused item
//   key <key sequence>           presses one key, e.g. "Backspace" or "Ctrl+A"
//   item <objectName> <property> reads a property of the visible item of that name
//   vm <ClassName> <property>    reads a property of the UI's first object of that class
class TestControl : public QObject
{
    Q_OBJECT

public:
    // Null unless the environment asks for it.
    static TestControl *createIfRequested(QQuickView *window);

private:
    explicit TestControl(QQuickView *window);
    void readCommands();
    QString run(const QString &line);

    QQuickView *_window;
    QSocketNotifier *_stdin;
    QByteArray _pending;
};
