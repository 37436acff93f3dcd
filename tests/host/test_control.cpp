// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "test_control.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QQuickItem *visibleItem(QQuickItem *root, const QString &name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = visibleItem(child, name))
            return found;
    return nullptr;
}

QObject *firstOfClass(QObject *root, const QByteArray &className)
{
    if (!root)
        return nullptr;
    if (root->metaObject()->className() == className)
        return root;
    for (QObject *child : root->children())
        if (QObject *found = firstOfClass(child, className))
            return found;
    // Items keep their visual children apart from their QObject children.
    if (auto *item = qobject_cast<QQuickItem *>(root))
        for (QQuickItem *child : item->childItems())
            if (QObject *found = firstOfClass(child, className))
                return found;
    return nullptr;
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

} // namespace

TestControl::TestControl(QQuickView *window)
    : QObject(window), _window(window),
      _stdin(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(_stdin, &QSocketNotifier::activated, this, &TestControl::readCommands);
    std::printf("ctl: ready\n");
    std::fflush(stdout);
}

void TestControl::readCommands()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) { // the test has gone: so does the program
        _stdin->setEnabled(false);
        QGuiApplication::quit();
        return;
    }
    _pending.append(buffer, n);
    qsizetype end;
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(_pending.left(end)).trimmed();
        _pending.remove(0, end + 1);
        const QString id = line.section(QLatin1Char(' '), 0, 0);
        const QString command = line.section(QLatin1Char(' '), 1, 1);
        const QString rest = line.section(QLatin1Char(' '), 2);
        const QString answer = run(command, rest.split(QLatin1Char(' ')), rest);
        std::printf("ctl: %s %s\n", qPrintable(id), qPrintable(oneLine(answer)));
        std::fflush(stdout);
    }
}

QString TestControl::run(const QString &command, const QStringList &args, const QString &rest)
{
    QQuickItem *root = _window->contentItem();
    const bool click = command == QLatin1String("click");
    if ((click || command == QLatin1String("dclick")) && !args.value(0).isEmpty()) {
        QQuickItem *it = visibleItem(root, args[0]);
        if (!it)
            return QStringLiteral("error no visible item ") + args[0];
        // The sender page scrolls: bring the item to its middle, as a user would.
        if (QQuickItem *scroll = visibleItem(root, QStringLiteral("senderScroll"))) {
            auto *flick = scroll->property("contentItem").value<QQuickItem *>();
            auto *content = flick ? flick->property("contentItem").value<QQuickItem *>() : nullptr;
            if (content && content->isAncestorOf(it)) {
                const qreal y = it->mapToItem(content, QPointF(0, 0)).y();
                const qreal most =
                    std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
                flick->setProperty("contentY", std::clamp<qreal>(y - flick->height() / 2, 0, most));
            }
        }
        const qreal fx = args.size() > 2 ? args[1].toDouble() : 0.5;
        const qreal fy = args.size() > 2 ? args[2].toDouble() : 0.5;
        // Events run while it waits below: the item may go.
        const QPointer<QQuickItem> item(it);
        const auto target = [&] {
            if (!item)
                return QPoint(-1, -1);
            return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
        };
        // An item that has just appeared may not be laid out yet (a layout is polished before
        // the next frame): a user could not click it where it is not, so wait for its place.
        const QRect window(QPoint(0, 0), _window->size());
        if (!window.contains(target()))
            QTest::qWaitFor([&] { return window.contains(target()); }, 2000);
        const QPoint at = target();
        if (!window.contains(at)) {
            return QStringLiteral("error %1 is outside the window, at %2,%3")
                .arg(args[0])
                .arg(at.x())
                .arg(at.y());
        }
        // QTest spaces separate clicks beyond the double-click interval, and gives a double
        // click its own timing: the window tells them apart as it would a user's.
        if (click)
            QTest::mouseClick(_window, Qt::LeftButton, {}, at);
        else
            QTest::mouseDClick(_window, Qt::LeftButton, {}, at);
        return QStringLiteral("ok");
    }
    // What a window manager does when the user switches to the window by keyboard: the window
    // takes the keyboard focus, with no mouse event.
    if (command == QLatin1String("activate")) {
        _window->requestActivate();
        return QTest::qWaitForWindowActive(_window) ? QStringLiteral("ok")
                                                    : QStringLiteral("error not active");
    }
    if (command == QLatin1String("type")) {
        for (const QChar c : rest)
            QTest::sendKeyEvent(QTest::Click, _window, Qt::Key(c.toUpper().unicode()), QString(c),
                                Qt::NoModifier);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("key") && !args.value(0).isEmpty()) {
        const QKeySequence sequence = QKeySequence::fromString(args[0]);
        if (sequence.isEmpty())
            return QStringLiteral("error unknown key ") + args[0];
        const QKeyCombination combination = sequence[0];
        QTest::keyClick(_window, combination.key(), combination.keyboardModifiers());
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("item") && args.size() == 2) {
        QQuickItem *it = visibleItem(root, args[0]);
        if (!it)
            return QStringLiteral("error no visible item ") + args[0];
        return QStringLiteral("value ") + it->property(args[1].toUtf8()).toString();
    }
    if (command == QLatin1String("vm") && args.size() == 2) {
        QObject *object = firstOfClass(_window->rootObject(), args[0].toUtf8());
        if (!object)
            return QStringLiteral("error no object of class ") + args[0];
        return QStringLiteral("value ") + object->property(args[1].toUtf8()).toString();
    }
    return QStringLiteral("error unknown command ") + command;
}
