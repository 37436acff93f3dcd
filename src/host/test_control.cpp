/*
 * Runs text commands from standard input against the window and answers each on standard output. A
 * socket notifier wakes `readCommands`, which keeps partial input in `_pending` and hands each
 * whole line to `run`. `run` finds items by object name among visible items, or objects by exact
 * class name, and acts on them. It sends synthetic mouse and key events straight to the window
 * with `sendEvent`, so each one has been handled before the answer line is printed.
 */
#include "test_control.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Depth-first, first match wins. An invisible item hides its whole subtree, even children that are
// visible themselves.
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

// Matches the exact class name only, not base classes, so a subclass of the class asked for is not
// found.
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
    // Backslashes are doubled before newlines become "\n", so an answer that really contains a
    // backslash followed by n reads back differently from a line break. In the other order, the
    // backslash just inserted would be doubled too.
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

} // namespace

TestControl *TestControl::createIfRequested(QQuickView *window)
{
    // A variable that is set but empty counts as not set.
    if (qEnvironmentVariableIsEmpty("GLIMMORA_TEST_CONTROL"))
        return nullptr;
    return new TestControl(window);
}

TestControl::TestControl(QQuickView *window)
    : QObject(window), _window(window),
      _stdin(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(_stdin, &QSocketNotifier::activated, this, &TestControl::readCommands);
    // Flushed at once: when standard output is a pipe it is fully buffered, and the test would
    // otherwise wait for this line.
    std::printf("ctl: ready\n");
    std::fflush(stdout);
}

void TestControl::readCommands()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // The notifier is disabled because, at end of input, it would keep firing.
    if (n <= 0) { // the test has gone: so does the program
        _stdin->setEnabled(false);
        QGuiApplication::quit();
        return;
    }
    _pending.append(buffer, n);
    qsizetype end;
    while ((end = _pending.indexOf('\n')) >= 0) {
        // Commands can arrive split across reads. From "click ok\nty", "click ok" runs now and
        // "ty" waits in `_pending` for the rest of its line.
        const QString line = QString::fromUtf8(_pending.left(end)).trimmed();
        _pending.remove(0, end + 1);
        std::printf("ctl: %s\n", qPrintable(oneLine(run(line))));
        std::fflush(stdout);
    }
}

QString TestControl::run(const QString &line)
{
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    // Split on single spaces, so two spaces in a row give an empty argument.
    const QStringList args = line.section(QLatin1Char(' '), 1).split(QLatin1Char(' '));
    QQuickItem *root = _window->contentItem();
    if (command == QLatin1String("click") && !args.value(0).isEmpty()) {
        QQuickItem *it = visibleItem(root, args[0]);
        if (!it)
            return QStringLiteral("error no visible item ") + args[0];
        // The sender page scrolls: bring the item to its middle, as a user would.
        if (QQuickItem *scroll = visibleItem(root, QStringLiteral("senderScroll"))) {
            // The named item's `contentItem` is taken as the flickable, and that flickable's
            // `contentItem` holds the page.
            auto *flick = scroll->property("contentItem").value<QQuickItem *>();
            auto *content = flick ? flick->property("contentItem").value<QQuickItem *>() : nullptr;
            if (content && content->isAncestorOf(it)) {
                const qreal y = it->mapToItem(content, QPointF(0, 0)).y();
                const qreal most =
                    std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
                // Puts the item's top edge at the view's middle, within the scroll range. With y
                // 900, height 400 and content height 1000: 900 - 200 = 700, clamped to 600.
                flick->setProperty("contentY", std::clamp<qreal>(y - flick->height() / 2, 0, most));
            }
        }
        // Both fractions must be given. With only one, the centre is clicked.
        const qreal fx = args.size() > 2 ? args[1].toDouble() : 0.5;
        const qreal fy = args.size() > 2 ? args[2].toDouble() : 0.5;
        const QPointF at = it->mapToScene(QPointF(it->width() * fx, it->height() * fy));
        const QPointF global = _window->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton,
                          {});
        QGuiApplication::sendEvent(_window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton,
                            Qt::NoButton, {});
        QGuiApplication::sendEvent(_window, &release);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("type")) {
        // Takes the raw text after the command, so inner spaces are typed too. Trailing ones were
        // already trimmed.
        for (const QChar c : line.section(QLatin1Char(' '), 1)) {
            // For letters, the upper-case code equals Qt's key code, such as Qt::Key_A. Other
            // characters pass their Unicode value.
            const int key = c.toUpper().unicode();
            QKeyEvent press(QEvent::KeyPress, key, {}, QString(c));
            QGuiApplication::sendEvent(_window, &press);
            QKeyEvent release(QEvent::KeyRelease, key, {}, QString(c));
            QGuiApplication::sendEvent(_window, &release);
        }
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("key") && !args.value(0).isEmpty()) {
        const QKeySequence sequence = QKeySequence::fromString(args[0]);
        if (sequence.isEmpty())
            return QStringLiteral("error unknown key ") + args[0];
        // Only the first combination is pressed: "Ctrl+A,B" presses Ctrl+A.
        const QKeyCombination combination = sequence[0];
        QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        QGuiApplication::sendEvent(_window, &press);
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
        QGuiApplication::sendEvent(_window, &release);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("item") && args.size() == 2) {
        QQuickItem *it = visibleItem(root, args[0]);
        if (!it)
            return QStringLiteral("error no visible item ") + args[0];
        // A missing property, or one that does not convert to text, answers "value " with nothing
        // after it.
        return QStringLiteral("value ") + it->property(args[1].toUtf8()).toString();
    }
    if (command == QLatin1String("vm") && args.size() == 2) {
        // Searches from the root object, not from the content item that the item lookups use.
        QObject *object = firstOfClass(_window->rootObject(), args[0].toUtf8());
        if (!object)
            return QStringLiteral("error no object of class ") + args[0];
        return QStringLiteral("value ") + object->property(args[1].toUtf8()).toString();
    }
    return QStringLiteral("error unknown command ") + line;
}
