// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's start in order: the render loop is chosen (environment variables set) before the
// media engine starts, whose warm-up and probe threads read the environment; setenv beside a
// running getenv is a race in the C library. The host names the application's entry without
// linking it, so this test links the real run (runHostProgram, HostWindow) with an entry of its
// own that records what the environment said when the engine was started.
#include "host_program.h"
#include "host_window.h"
#include "ui/glimmora_app.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

struct Seen
{
    QStringList calls;
    QByteArray renderLoopAtEngineStart;
    QByteArray idleTimeAtEngineStart;
    QUrl root;
};
Seen seen;

} // namespace

namespace GlimmoraApp {

void applyStyle()
{
    seen.calls << QStringLiteral("style");
}

Language installTranslations()
{
    seen.calls << QStringLiteral("translations");
    return Language::Turkish;
}

void initializeMediaEngine()
{
    seen.calls << QStringLiteral("engine");
    seen.renderLoopAtEngineStart = qgetenv("QSG_RENDER_LOOP");
    seen.idleTimeAtEngineStart = qgetenv("QT_QPA_UPDATE_IDLE_TIME");
}

void shutdownMediaEngine()
{
    seen.calls << QStringLiteral("engine down");
}

void prepareEngine(QQmlEngine &)
{
    seen.calls << QStringLiteral("qml");
}

QUrl rootUrl()
{
    return seen.root;
}

} // namespace GlimmoraApp

class TestHostStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renderLoopIsChosenBeforeTheEngineStarts()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("No X display: no OpenGL context, so no render loop is chosen (run it under "
                  "scripts/with-test-env.sh)");
        // Mesa's software renderer even where there is a GPU: the one case the choice is made.
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qunsetenv("QSG_RENDER_LOOP");
        qunsetenv("QT_QPA_UPDATE_IDLE_TIME");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile qml(dir.filePath(QStringLiteral("Root.qml")));
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write("import QtQuick\nItem { width: 64; height: 64 }\n");
        qml.close();
        seen.root = QUrl::fromLocalFile(qml.fileName());

        QByteArray name("tst_host_startup");
        char *argv[] = {name.data(), nullptr};
        int argc = 1;
        const int code = runHostProgram(argc, argv, [](HostWindow &) {
            seen.calls << QStringLiteral("shown");
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        });
        QCOMPARE(code, 0);
        // The translations go in before any text is made: before the engine (whose failure is a
        // text) and the QML.
        QCOMPARE(seen.calls,
                 QStringList({QStringLiteral("style"), QStringLiteral("translations"),
                              QStringLiteral("engine"), QStringLiteral("qml"),
                              QStringLiteral("shown"), QStringLiteral("engine down")}));
        const QByteArray chosen = qgetenv("QSG_RENDER_LOOP");
        if (chosen.isEmpty())
            QSKIP("No OpenGL context here: the choice was left to Qt, so there is no order to see");
        QCOMPARE(chosen, QByteArray("basic"));
        QCOMPARE(seen.renderLoopAtEngineStart, chosen);
        QCOMPARE(seen.idleTimeAtEngineStart, QByteArray("0"));
    }
};

QTEST_APPLESS_MAIN(TestHostStartup)
#include "tst_host_startup.moc"
