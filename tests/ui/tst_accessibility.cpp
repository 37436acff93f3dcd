// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The screens as a screen reader meets them: the application's real window, read over AT-SPI by
// a separate process (atspi_probe.py, pyatspi) while the program runs. On every screen (receiver
// idle, trusted devices, tiles, fullscreen, sender form, live panel) each control a user can
// work has a name and an action; the PIN is read digit by digit; the status changes that matter
// (a new PIN, a picture lost, live, stopped) reach the reader as events. Run through
// with-atspi-bus.sh, which gives the private accessibility bus; without its pieces, a skip.
#include "app_screens.h"
#include "support/signal_peer.h"
#include "ui/fullscreen_view_state.h"
#include "ui/glimmora_app.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

namespace {

// What AT-SPI said about one object.
struct Node
{
    QString role;
    QString name;
    QString description;
    QStringList actions;
    QStringList states;
    QStringList path;
};

// The roles of what a user works: each needs a name to be found by and an action to be used.
const QStringList workedRoles = {u"push button"_qs,   u"toggle button"_qs, u"check box"_qs,
                                 u"radio button"_qs,  u"text"_qs,          u"entry"_qs,
                                 u"password text"_qs, u"list item"_qs,     u"page tab"_qs,
                                 u"combo box"_qs,     u"slider"_qs,        u"spin button"_qs};

// A name that says something: a word (two letters in a row), not only a symbol or emoji such as
// a button's face ("i", "⤢", "🗑️").
bool saysAWord(const QString &name)
{
    for (qsizetype i = 1; i < name.size(); ++i)
        if (name.at(i).isLetter() && name.at(i - 1).isLetter())
            return true;
    return false;
}

QString probeScript()
{
    return QStringLiteral(GLIMMORA_ATSPI_PROBE);
}

QString python()
{
    return qEnvironmentVariable("GLIMMORA_ATSPI_PYTHON", u"/usr/bin/python3"_qs);
}

// Waits for a process while this program goes on answering the reader's questions.
bool finish(QProcess &process, int ms)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
}

// A reader that listens for an event saying `text`, started before the change is made.
class Listener
{
public:
    bool start(const QString &text)
    {
        _process.start(python(),
                       {probeScript(), u"listen"_qs,
                        QString::number(QCoreApplication::applicationPid()), text, u"20"_qs});
        if (!QTest::qWaitFor(
                [&] {
                    _out += _process.readAllStandardOutput();
                    return _out.contains("READY\n") || _process.state() == QProcess::NotRunning;
                },
                20000) ||
            !_out.contains("READY\n"))
            return false;
        // The registry tells this program of the new listener by a signal of its own, which may
        // come after the reader's READY: a moment for it, or the bridge keeps the event to itself.
        QTest::qWait(300);
        return true;
    }
    // The event heard, as JSON; empty when none came.
    QJsonObject heard()
    {
        finish(_process, 30000);
        _out += _process.readAllStandardOutput();
        const QByteArray line = _out.mid(_out.indexOf("READY\n") + 6).trimmed();
        return _process.exitCode() == 0 ? QJsonDocument::fromJson(line).object() : QJsonObject();
    }
    QString errors() { return QString::fromUtf8(_process.readAllStandardError()); }

private:
    QProcess _process;
    QByteArray _out;
};

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

    AppScreens app;
    // What the screens of the running test function lacked; checked once it ends, so that the
    // function still closes what it opened.
    QStringList screenFaults;

    // Everything shown, as the reader sees it now.
    QList<Node> tree()
    {
        QProcess probe;
        probe.start(python(), {probeScript(), u"tree"_qs,
                               QString::number(QCoreApplication::applicationPid())});
        QByteArray out;
        if (!QTest::qWaitFor(
                [&] {
                    out += probe.readAllStandardOutput();
                    return probe.state() == QProcess::NotRunning;
                },
                60000))
            qWarning("atspi_probe: no answer within a minute");
        out += probe.readAllStandardOutput();
        if (probe.exitCode() != 0)
            qWarning().noquote() << "atspi_probe:" << probe.readAllStandardError();
        QList<Node> nodes;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.isEmpty())
                continue;
            nodes << Node{o[u"role"].toString(),
                          o[u"name"].toString(),
                          o[u"description"].toString(),
                          o[u"actions"].toVariant().toStringList(),
                          o[u"states"].toVariant().toStringList(),
                          o[u"path"].toVariant().toStringList()};
        }
        return nodes;
    }

    // Every control of the screen has a name and an action; returns what was found, for the
    // screen's own checks.
    QList<Node> checkScreen(const QString &screen, int atLeast)
    {
        const QList<Node> nodes = tree();
        if (qEnvironmentVariableIsSet("GLIMMORA_A11Y_DUMP"))
            for (const Node &n : nodes)
                qInfo().noquote() << screen << n.role << n.name << n.actions << n.states.join(u',')
                                  << n.path.join(u'>');
        QStringList faults;
        int worked = 0;
        for (const Node &n : nodes) {
            if (!workedRoles.contains(n.role) || !n.states.contains(u"showing"_qs))
                continue;
            ++worked;
            if (!saysAWord(n.name) || n.actions.isEmpty())
                faults << QStringLiteral("%1 \"%2\" (actions: %3) in %4")
                              .arg(n.role, n.name, n.actions.join(u','), n.path.join(u" > "));
        }
        app.shot(u"a11y-"_qs + screen);
        if (worked < atLeast)
            faults << QStringLiteral("only %1 controls seen, %2 expected").arg(worked).arg(atLeast);
        for (const QString &fault : faults)
            screenFaults << screen + u": "_qs + fault;
        return nodes;
    }
    // The sender page is longer than the window: read a window's height at a time, top to end.
    QList<Node> checkSenderPage(const QString &screen)
    {
        QQuickItem *scroll = app.item(u"senderScroll"_qs);
        auto *flick = scroll->property("contentItem").value<QQuickItem *>();
        const qreal end =
            std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
        QList<Node> nodes;
        for (qreal y = 0;; y = std::min(end, y + flick->height() * 0.8)) {
            flick->setProperty("contentY", y);
            QTest::qWait(100); // drawn there
            nodes += checkScreen(screen + u'-' + QString::number(int(y)), 1);
            if (y >= end)
                break;
        }
        flick->setProperty("contentY", 0);
        return nodes;
    }
    static const Node *find(const QList<Node> &nodes, const QString &role, const QString &name)
    {
        for (const Node &n : nodes)
            if (n.role == role && n.name.contains(name) && n.states.contains(u"showing"_qs))
                return &n;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("GLIMMORA_ATSPI_MISSING"))
            QSKIP("run it through tests/ui/with-atspi-bus.sh, which gives the accessibility bus");
        const QString missing = qEnvironmentVariable("GLIMMORA_ATSPI_MISSING");
        if (!missing.isEmpty())
            QSKIP(qPrintable(u"no accessibility bus to read the screens from: "_qs + missing));
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
        QString why;
        QVERIFY2(app.prepare(&why), qPrintable(why));
        QVERIFY2(app.open({1280, 800}, &why), qPrintable(why));
        // The reader finds the program at all.
        QTRY_VERIFY_WITH_TIMEOUT(!tree().isEmpty(), 20000);
    }

    void cleanup()
    {
        const QStringList faults = std::exchange(screenFaults, {});
        QVERIFY2(faults.isEmpty(), qPrintable(u"\n  "_qs + faults.join(u"\n  ")));
    }

    void cleanupTestCase() { app.window.reset(); }

    // The receiver's first screen: the tabs, the two buttons, the PIN digit by digit; a new PIN
    // is told.
    void receiverIdle()
    {
        QTRY_VERIFY(app.item(u"trustedButton"_qs));
        QVERIFY(app.settle());
        const QList<Node> nodes = checkScreen(u"receiver-idle"_qs, 4);
        const QString pin = app.receiver()->pin();
        QStringList digits;
        for (const QChar c : pin)
            digits << QString(c);
        const Node *pinNode = find(nodes, u"label"_qs, digits.join(u' '));
        QVERIFY2(pinNode, qPrintable(pin));
        QCOMPARE(pinNode->name, u"PIN: "_qs + digits.join(u' '));
        QVERIFY(find(nodes, u"page tab"_qs, u"Alıcı"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Yeni Kod Üret"_qs));

        Listener listener;
        QVERIFY2(listener.start(u"PIN: "_qs), qPrintable(listener.errors()));
        app.receiver()->regeneratePin();
        const QJsonObject event = listener.heard();
        QVERIFY2(!event.isEmpty(), qPrintable(listener.errors()));
        QTRY_VERIFY(app.receiver()->pin() != pin);
        QVERIFY2(event[u"name"].toString().startsWith(u"PIN: "_qs),
                 qPrintable(event[u"name"].toString()));
    }

    // The trusted devices: each entry named by its device, its remove button named for it too.
    void trustedDevices()
    {
        SignalPeer peer(
            SignalPeer::url(app.receiver()->server()->port(), u"sender"_qs, u"&name=Mutfak-PC"_qs));
        peer.sendProof(app.receiver()->pin(), peer.readSalt());
        QCOMPARE(peer.nextType(), u"paired"_qs);
        app.receiver()->refreshTrustedDevices();
        QObject *dialog =
            app.window->rootObject()->findChild<QObject *>(u"trustedDevicesDialog"_qs);
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(app.item(u"deviceList"_qs));
        QVERIFY(app.settle());
        const QList<Node> nodes = checkScreen(u"trusted-devices"_qs, 3);
        QVERIFY(find(nodes, u"list item"_qs, u"Mutfak-PC"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Mutfak-PC"_qs)); // its remove button
        QVERIFY(find(nodes, u"push button"_qs, u"Kapat"_qs));
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY(!app.item(u"deviceList"_qs));
        QVERIFY(app.settle());
    }

    // Two tiles: each a list item with its sender and sound, its buttons named by what they do;
    // a picture lost is told.
    void tiles()
    {
        QVERIFY(app.addTileWithSound(u"Salon-PC"_qs));
        ActiveStreamTile *second = app.addTileWithSound(u"Mutfak-PC"_qs);
        QVERIFY(second);
        QTRY_COMPARE(app.items(u"tileCell"_qs).size(), 2);
        QVERIFY(app.settle());
        const QList<Node> nodes = checkScreen(u"tiles"_qs, 2 + 2 * 4);
        QVERIFY(find(nodes, u"list item"_qs, u"Salon-PC"_qs));
        QVERIFY(find(nodes, u"list item"_qs, u"Mutfak-PC"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Sesi Kapat"_qs));
        QVERIFY(find(nodes, u"push button"_qs,
                     u"Ses seviyesi %"_qs + QString::number(second->volumePercent())));
        QVERIFY(find(nodes, u"push button"_qs, u"Tam Ekran Yap"_qs));

        Listener listener;
        QVERIFY2(listener.start(u"Görüntü kesildi"_qs), qPrintable(listener.errors()));
        Q_EMIT second->manager()->mediaFailed(u"gone"_qs);
        const QJsonObject event = listener.heard();
        QVERIFY2(!event.isEmpty(), qPrintable(listener.errors()));
        QCOMPARE(event[u"role"].toString(), u"alert"_qs);
        QVERIFY2(event[u"name"].toString().contains(u"Gönderen cihazla bağlantı koptu."_qs),
                 qPrintable(event[u"name"].toString()));
    }

    // The fullscreen page and its bar.
    void fullscreen()
    {
        if (!app.receiver()->tiles()->tile(u"Salon-PC"_qs))
            QVERIFY(app.addTileWithSound(u"Salon-PC"_qs));
        QTRY_VERIFY(app.item(u"tileCell"_qs));
        QMetaObject::invokeMethod(
            app.window->rootObject(), "openFullscreen",
            Q_ARG(QVariant,
                  QVariant::fromValue<QObject *>(app.receiver()->tiles()->tile(u"Salon-PC"_qs))));
        QTRY_VERIFY(app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        auto *view = app.item(u"fullscreenView"_qs)
                         ->property("viewState")
                         .value<FullscreenStreamViewState *>();
        view->setHideDelay(600000); // the bar stays while it is read
        view->resetHideTimer();
        const QList<Node> nodes = checkScreen(u"fullscreen"_qs, 6);
        QVERIFY(find(nodes, u"slider"_qs, u"Ses Seviyesi"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Tam Ekrandan Çık"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Sesi Kapat (M)"_qs));
        view->exitFullscreen();
        QTRY_VERIFY(!app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        QVERIFY(app.removeAllTiles());
    }

    // The sender's form, then live and stopped, both told.
    void sender()
    {
        app.item(u"tabBar"_qs)->setProperty("currentIndex", 1);
        QTRY_VERIFY(app.sender());
        QTRY_VERIFY_WITH_TIMEOUT(app.sender()->sources().size() == 2, 5000);
        QVERIFY(app.settle());
        QList<Node> nodes = checkSenderPage(u"sender-form"_qs);
        QVERIFY(find(nodes, u"text"_qs, u"Alıcı Adresi"_qs));
        QVERIFY(find(nodes, u"check box"_qs, u"Mikrofon Sesi"_qs));
        // The frame rate tiles: buttons, the chosen one checked.
        const Node *fps30 = find(nodes, u"push button"_qs, u"30 FPS"_qs);
        const Node *fps60 = find(nodes, u"push button"_qs, u"60 FPS"_qs);
        QVERIFY(fps30 && fps60);
        QVERIFY(fps30->states.contains(u"checked"_qs) && !fps60->states.contains(u"checked"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Yayını Başlat"_qs));

        // The guide, a dialog of the form.
        QObject *guide = app.window->rootObject()->findChild<QObject *>(u"virtualDisplayGuide"_qs);
        QVERIFY(guide);
        QVERIFY(QMetaObject::invokeMethod(guide, "open"));
        QTRY_VERIFY(app.item(u"guideClose"_qs));
        QVERIFY(app.settle());
        checkScreen(u"guide"_qs, 1);
        QVERIFY(QMetaObject::invokeMethod(guide, "close"));
        QTRY_VERIFY(!app.item(u"guideClose"_qs));
        QVERIFY(app.settle());

        SenderViewState *s = app.sender();
        s->setAddress(app.endpoint());
        s->setPin(app.otherReceiver->pin());
        s->setShareMicrophone(true);
        Listener live;
        QVERIFY2(live.start(u"Canlı Yayında"_qs), qPrintable(live.errors()));
        s->startSharing();
        const QJsonObject liveEvent = live.heard();
        QVERIFY2(!liveEvent.isEmpty(), qPrintable(live.errors()));
        // From the status line, a label whose name became what it says.
        QCOMPARE(liveEvent[u"role"].toString(), u"label"_qs);
        QVERIFY2(liveEvent[u"name"].toString().contains(u"Canlı Yayında"_qs),
                 qPrintable(liveEvent[u"name"].toString()));
        QTRY_VERIFY_WITH_TIMEOUT(s->sharing(), 15000);
        QTRY_VERIFY(app.item(u"micSwitch"_qs));
        QVERIFY(app.settle());
        nodes = checkSenderPage(u"sender-live"_qs);
        // The status line is read with what it says.
        const Node *status = find(nodes, u"label"_qs, s->status());
        QVERIFY2(status && status->name == s->status(), qPrintable(s->status()));
        QVERIFY(find(nodes, u"push button"_qs, u"Yayını Durdur"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Medya Açık"_qs));
        QVERIFY(find(nodes, u"push button"_qs, u"Mic Açık"_qs));

        Listener stopped;
        QVERIFY2(stopped.start(u"durduruldu"_qs), qPrintable(stopped.errors()));
        s->stopSharing();
        const QJsonObject stopEvent = stopped.heard();
        QVERIFY2(!stopEvent.isEmpty(), qPrintable(stopped.errors()));
        QTRY_VERIFY(!s->sharing());
    }
};

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
