// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Every text of every screen against what lies behind it, as WCAG computes contrast: at least
// 4.5:1. The colours are the live values of the real window's items (the theme's palette and each
// control's own), in each state a screen has (the receiver idle, trusted devices, tiles with their
// picture lost, the fullscreen bar normal and boosted, the sender's form and live panel). What
// lies behind a text is found as it is drawn: each ancestor's fill (a Rectangle's colour or the
// gradient at the text's height, a control's background) and what was drawn before it under the
// text; a picture (a tile, the fullscreen page) can be anything, so the text must read over white
// and over black alike.
#include "app_screens.h"
#include "support/signal_peer.h"
#include "ui/fullscreen_view_state.h"
#include "ui/glimmora_app.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QLoggingCategory>
#include <QQmlListReference>
#include <QtQml/QQmlExtensionPlugin>
#include <cmath>

Q_IMPORT_QML_PLUGIN(GlimmoraPlugin)

namespace {

double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` (with its alpha, times `opacity`) drawn over the opaque `below`.
QColor over(const QColor &top, const QColor &below, double opacity = 1.0)
{
    const double a = top.alphaF() * opacity;
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// The colour a Rectangle paints at the scene point `at`: its colour, or its vertical gradient
// there.
std::optional<QColor> fillAt(QQuickItem *item, QPointF at)
{
    if (!item->inherits("QQuickRectangle"))
        return std::nullopt;
    const QVariant gradient = item->property("gradient");
    QObject *g = gradient.value<QJSValue>().toQObject();
    if (!g)
        g = gradient.value<QObject *>();
    if (g) {
        QQmlListReference stops(g, "stops");
        const double y = std::clamp(item->mapFromScene(at).y() / item->height(), 0.0, 1.0);
        QList<std::pair<double, QColor>> points;
        for (qsizetype i = 0; i < stops.count(); ++i)
            points << std::pair{stops.at(i)->property("position").toDouble(),
                                stops.at(i)->property("color").value<QColor>()};
        std::sort(points.begin(), points.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        if (!points.isEmpty()) {
            if (y <= points.first().first)
                return points.first().second;
            for (qsizetype i = 1; i < points.size(); ++i) {
                if (y <= points[i].first) {
                    const auto &[p0, c0] = points[i - 1];
                    const auto &[p1, c1] = points[i];
                    const double t = p1 > p0 ? (y - p0) / (p1 - p0) : 0;
                    return QColor::fromRgbF(float(c0.redF() + (c1.redF() - c0.redF()) * t),
                                            float(c0.greenF() + (c1.greenF() - c0.greenF()) * t),
                                            float(c0.blueF() + (c1.blueF() - c0.blueF()) * t),
                                            float(c0.alphaF() + (c1.alphaF() - c0.alphaF()) * t));
                }
            }
            return points.last().second;
        }
    }
    return item->property("color").value<QColor>();
}

bool covers(QQuickItem *item, QPointF at)
{
    return AppScreens::shownOnScreen(item) &&
           item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).contains(at);
}

bool isPicture(QQuickItem *item)
{
    return item->objectName() == u"tileVideo"_qs || item->objectName() == u"fullscreenVideo"_qs;
}

// What lies under the scene point `at` behind `text`, nearest first: each layer a colour with its
// alpha (and the opacity it is drawn with). `picture` tells whether a picture lies under them.
struct Backdrop
{
    QList<std::pair<QColor, double>> layers;
    bool picture = false;
};

Backdrop backdropOf(QQuickItem *text, QPointF at)
{
    Backdrop b;
    const auto add = [&](QQuickItem *it) {
        if (const auto fill = fillAt(it, at); fill && fill->alpha() > 0)
            b.layers << std::pair{*fill, it->opacity()};
        return !b.layers.isEmpty() && b.layers.last().first.alpha() == 255 &&
               b.layers.last().second == 1.0;
    };
    QQuickItem *child = text;
    for (QQuickItem *parent = text->parentItem(); parent;
         child = parent, parent = parent->parentItem()) {
        // Drawn before `child` within `parent` (lower z, or the same z and earlier), nearest
        // (last drawn) first.
        const QList<QQuickItem *> siblings = parent->childItems();
        const qsizetype mine = siblings.indexOf(child);
        QList<std::pair<qsizetype, QQuickItem *>> drawn;
        for (qsizetype i = 0; i < siblings.size(); ++i)
            if (siblings[i]->z() < child->z() || (siblings[i]->z() == child->z() && i < mine))
                drawn << std::pair{i, siblings[i]};
        std::sort(drawn.begin(), drawn.end(), [](const auto &a, const auto &b) {
            return a.second->z() != b.second->z() ? a.second->z() > b.second->z()
                                                  : a.first > b.first;
        });
        QList<QQuickItem *> before;
        for (const auto &[index, item] : drawn)
            before << item;
        for (QQuickItem *s : before) {
            if (!covers(s, at) || s->objectName() == u"focusRing"_qs)
                continue;
            if (isPicture(s)) {
                b.picture = true;
                return b;
            }
            if (add(s))
                return b;
        }
        if (parent->inherits("QQuickRectangle") && add(parent))
            return b;
    }
    return b;
}

bool hasWordOrNumber(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

QString describe(QQuickItem *item)
{
    QStringList path;
    for (QQuickItem *it = item; it && path.size() < 4; it = it->parentItem())
        path << (it->objectName().isEmpty() ? QString::fromLatin1(it->metaObject()->className())
                                            : it->objectName());
    return path.join(u" < ");
}

} // namespace

class ContrastTest : public QObject
{
    Q_OBJECT

    AppScreens app;
    // Per screen, the texts checked and those below 4.5:1, with their colours.
    QStringList faults;
    int checked = 0;

    void checkScreen(const QString &screen)
    {
        const QColor windowColor = app.window->color();
        QList<QQuickItem *> texts;
        AppScreens::collect(
            app.window->contentItem(),
            [](QQuickItem *it) {
                return (it->inherits("QQuickText") || it->inherits("QQuickTextInput")) &&
                       AppScreens::shownOnScreen(it) && it->isEnabled();
            },
            texts);
        int here = 0;
        for (QQuickItem *text : texts) {
            const QString shown = text->property("text").toString();
            if (!hasWordOrNumber(shown))
                continue;
            const QColor fg = text->property("color").value<QColor>();
            const QPointF at = text->mapToScene(QPointF(text->width() / 2, text->height() / 2));
            const Backdrop b = backdropOf(text, at);
            QList<QColor> bases;
            if (b.picture)
                bases = {Qt::white, Qt::black};
            else
                bases = {windowColor};
            double worst = 1e9;
            QColor worstBg;
            for (const QColor &base : bases) {
                QColor bg = base;
                for (auto it = b.layers.crbegin(); it != b.layers.crend(); ++it)
                    bg = over(it->first, bg, it->second);
                const double r = ratio(over(fg, bg), bg);
                if (r < worst) {
                    worst = r;
                    worstBg = bg;
                }
            }
            ++here;
            if (worst < 4.5)
                faults << QStringLiteral("%1: \"%2\" (%3) %4 on %5%6: %7:1")
                              .arg(screen, shown.left(40), describe(text), fg.name(QColor::HexArgb),
                                   worstBg.name(),
                                   b.picture ? u" (over a white picture)"_qs : QString())
                              .arg(worst, 0, 'f', 2);
        }
        checked += here;
        qInfo().noquote() << screen << ":" << here << "texts";
        app.shot(u"contrast-"_qs + screen);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("glimmora.*.debug=false"));
        QString why;
        QVERIFY2(app.prepare(&why), qPrintable(why));
        QVERIFY2(app.open({1280, 800}, &why), qPrintable(why));
    }

    // One pass over the screens; the faults of all of them are listed together.
    void everyTextMeetsAA()
    {
        QTRY_VERIFY(app.item(u"trustedButton"_qs));
        QVERIFY(app.settle());
        checkScreen(u"receiver-idle"_qs);

        SignalPeer peer(
            SignalPeer::url(app.receiver()->server()->port(), u"sender"_qs, u"&name=Mutfak-PC"_qs));
        peer.sendProof(app.receiver()->pin(), peer.readSalt());
        QCOMPARE(peer.nextType(), u"paired"_qs);
        app.receiver()->refreshTrustedDevices();
        QObject *dialog =
            app.window->rootObject()->findChild<QObject *>(u"trustedDevicesDialog"_qs);
        QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
        QTRY_VERIFY(app.item(u"deviceList"_qs));
        QVERIFY(app.settle());
        checkScreen(u"trusted-devices"_qs);
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        QTRY_VERIFY(!app.item(u"deviceList"_qs));
        QVERIFY(app.settle());

        ActiveStreamTile *first = app.addTileWithSound(u"Salon-PC"_qs);
        ActiveStreamTile *second = app.addTileWithSound(u"Mutfak-PC"_qs);
        QVERIFY(first && second);
        QTRY_COMPARE(app.items(u"tileCell"_qs).size(), 2);
        (void)first->setVolume(2.0); // the amber level
        (void)second->toggleMute();
        app.window->rootObject()->setProperty("statsShown", true);
        QVERIFY(app.settle());
        checkScreen(u"tiles"_qs);
        app.window->rootObject()->setProperty("statsShown", false);
        Q_EMIT second->manager()->mediaFailed(u"gone"_qs);
        QTRY_VERIFY(app.item(u"pictureLost"_qs));
        checkScreen(u"tiles-picture-lost"_qs);

        QMetaObject::invokeMethod(app.window->rootObject(), "openFullscreen",
                                  Q_ARG(QVariant, QVariant::fromValue<QObject *>(first)));
        QTRY_VERIFY(app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        auto *view = app.item(u"fullscreenView"_qs)
                         ->property("viewState")
                         .value<FullscreenStreamViewState *>();
        view->setHideDelay(600000);
        view->resetHideTimer();
        QTRY_COMPARE(app.item(u"controlBar"_qs)->opacity(), 1.0);
        checkScreen(u"fullscreen-boosted"_qs);
        (void)first->setVolume(1.0);
        QTRY_VERIFY(!view->boostHot());
        checkScreen(u"fullscreen"_qs);
        view->exitFullscreen();
        QTRY_VERIFY(!app.item(u"fullscreenView"_qs));
        QVERIFY(app.settle());
        QVERIFY(app.removeAllTiles());

        app.item(u"tabBar"_qs)->setProperty("currentIndex", 1);
        QTRY_VERIFY(app.sender());
        QTRY_VERIFY_WITH_TIMEOUT(app.sender()->sources().size() == 2, 5000);
        QVERIFY(app.settle());
        checkScreen(u"sender-form"_qs);
        SenderViewState *s = app.sender();
        s->setAddress(app.endpoint());
        s->setPin(app.otherReceiver->pin());
        s->setShareMicrophone(true);
        s->startSharing();
        QTRY_VERIFY_WITH_TIMEOUT(s->sharing(), 15000);
        QTRY_VERIFY(app.item(u"micSwitch"_qs));
        QVERIFY(app.settle());
        checkScreen(u"sender-live"_qs);
        s->toggleSystemAudio();
        s->toggleMicrophone();
        QTRY_VERIFY(s->micMuted() && s->systemAudioMuted());
        checkScreen(u"sender-live-muted"_qs);
        s->stopSharing();
        QTRY_VERIFY(!s->sharing());
        QVERIFY(app.settle());
        checkScreen(u"sender-stopped"_qs);

        QVERIFY2(checked > 60, qPrintable(QString::number(checked)));
        QVERIFY2(faults.isEmpty(), qPrintable(u"\n  "_qs + faults.join(u"\n  ")));
    }
};

int main(int argc, char **argv)
{
    GlimmoraApp::applyStyle();
    QGuiApplication app(argc, argv);
    ContrastTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_contrast.moc"
