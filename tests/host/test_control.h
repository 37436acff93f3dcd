// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

class QQuickView;
class QSocketNotifier;

// The remote control of glimmora-test-host, the test-only build of the program: end-to-end tests
// run that program in another network namespace and on another X screen, where they cannot reach
// its objects. It reads one command a line on standard input, "<id> <command> [arguments]", and
// answers one line on standard output with the same id: "ctl: <id> ok", "ctl: <id> value <text>"
// or "ctl: <id> error <why>" (a late answer can never be taken for the next one's). Input goes
// through QTest onto the window, so the UI sees what a user's mouse and keyboard would give it
// (press and release, focus, double-click detection):
//   click <objectName> [fx fy]   clicks the visible item of that name (at a fraction of its size,
//                                the centre by default), scrolling the sender page to it first
//   dclick <objectName> [fx fy]  double-clicks it likewise
//   type <text>                  types the text into the focused item
//   key <key sequence>           presses one key, e.g. "Backspace" or "Ctrl+A"
//   item <objectName> <property> reads a property of the visible item of that name
//   vm <ClassName> <property>    reads a property of the UI's first object of that class
// It writes "ctl: ready" once, first. When its input ends (the test has gone), the program quits.
class TestControl : public QObject
{
    Q_OBJECT

public:
    explicit TestControl(QQuickView *window);

private:
    void readCommands();
    QString run(const QString &command, const QStringList &args, const QString &rest);

    QQuickView *_window;
    QSocketNotifier *_stdin;
    QByteArray _pending;
};
