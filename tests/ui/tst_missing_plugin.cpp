// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A computer that lacks one GStreamer plug-in (libnice's, which webrtcbin needs for every
// connection): the media engine does not start, the log names every missing element, and both
// screens still come up and say, in one line, what is missing and which package brings it.
//
// The plug-in is hidden from GStreamer, not uninstalled: a private plug-in folder holds links to
// every installed plug-in but that one, with a private registry, set before GStreamer starts.
#include "core/storage/preferences_store.h"
#include "core/webrtc/engine/engine.h"
#include "ui/glimmora_app.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

const QString hiddenPlugin = QStringLiteral("libgstnice.so");
const QString expectedLine = QStringLiteral(
    "❌ Medya motoru başlatılamadı: nicesrc, nicesink eksik (gstreamer1.0-nice paketini kurun)");

// Every item below `root` with that object name (a Repeater's items have no QObject parent).
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

class MissingPluginTest : public QObject
{
    Q_OBJECT

    QTemporaryDir gstDir;
    QUdpSocket beacons; // the receiver's beacons go here, on loopback
    std::unique_ptr<QQuickView> window;
    QString shotDir;

    QQuickItem *item(const char *name) const
    {
        return findItem(window->contentItem(), QLatin1String(name));
    }
    QString text(const char *name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() ? found->property("text").toString() : QString();
    }
    QPoint centreOf(QQuickItem *it, qreal xFraction) const
    {
        return it->mapToScene(QPointF(it->width() * xFraction, it->height() / 2)).toPoint();
    }
    void shot(const QString &name) const
    {
        if (!shotDir.isEmpty())
            window->grabWindow().save(shotDir + u'/' + name + u".png");
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QDir system(QStringLiteral(GLIMMORA_GST_PLUGINS_DIR));
        if (!system.exists(hiddenPlugin))
            QSKIP("gstreamer1.0-nice is not installed here, so there is nothing to hide");
        QVERIFY(gstDir.isValid());
        const QString pluginDir = gstDir.filePath(QStringLiteral("plugins"));
        QVERIFY(QDir().mkpath(pluginDir));
        int linked = 0;
        for (const QFileInfo &plugin :
             system.entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
            if (plugin.fileName() == hiddenPlugin)
                continue;
            QVERIFY(QFile::link(plugin.absoluteFilePath(), pluginDir + u'/' + plugin.fileName()));
            ++linked;
        }
        QVERIFY(linked > 20);
        // Only this folder, and a registry of its own (the user's would remember the plug-in).
        for (const char *name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0"})
            qunsetenv(name);
        for (const char *name : {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0"})
            qputenv(name, QFile::encodeName(pluginDir));
        for (const char *name : {"GST_REGISTRY", "GST_REGISTRY_1_0"})
            qputenv(name, QFile::encodeName(gstDir.filePath(QStringLiteral("registry.bin"))));

        QStandardPaths::setTestModeEnabled(true);
        PreferencesStore::resetShared();
        QFile::remove(PreferencesStore::defaultFilePath());
        QVERIFY(beacons.bind(QHostAddress::LocalHost, 0));
        auto &receiver = ReceiverViewState::defaultSettings();
        receiver.server.port = 0; // other tests may hold 8788
        receiver.server.tls = false;
        receiver.server.stunUrl.clear();
        receiver.discovery.target = QHostAddress::LocalHost;
        receiver.discovery.port = beacons.localPort();
        SenderViewState::defaultSettings().discovery.port = 0;
        shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");

        // The engine logs every missing element by name, and the start goes on without it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^The media engine cannot start: the GStreamer elements nicesrc, "
                                 "nicesink are not installed \\(install gstreamer1\\.0-nice\\)$")));
        GlimmoraApp::initializeMediaEngine();
        QVERIFY(!rtc::Engine::instance());
        const auto &failure = rtc::Engine::startFailure();
        QVERIFY(failure);
        QCOMPARE(failure->missingElements, QStringList({u"nicesrc"_qs, u"nicesink"_qs}));
        QCOMPARE(failure->packages, QStringList({u"gstreamer1.0-nice"_qs}));

        GlimmoraApp::applyStyle();
        window = std::make_unique<QQuickView>();
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        window->setColor(QColor(0x0D, 0x11, 0x17));
        window->resize(1280, 720);
        GlimmoraApp::prepareEngine(*window->engine());
        window->setSource(GlimmoraApp::rootUrl());
        QVERIFY2(window->status() == QQuickView::Ready,
                 qPrintable(window->errors().value(0).toString()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        window.reset();
        rtc::Engine::setStartFailure(std::nullopt);
    }

    // The receiver still pairs (its PIN comes), and says under its title that it cannot show.
    void receiverSaysWhatIsMissing()
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression(u"^\\d{6}$"_qs).match(text("pinText")).hasMatch(), 15000);
        QCOMPARE(text("mediaEngineErrorText"), expectedLine);
        QVERIFY(text("errorText").isEmpty()); // the server itself started
        shot(u"missing-plugin-receiver"_qs);
    }

    // The sender's status line says the same before the user tries to share.
    void senderSaysWhatIsMissing()
    {
        QQuickItem *tabs = item("tabBar");
        QVERIFY(tabs);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(tabs, 0.75));
        QTRY_COMPARE_WITH_TIMEOUT(text("statusText"), expectedLine, 10000);
        QTRY_VERIFY(!window->rootObject()->findChild<ReceiverViewState *>());
        // The page has slid in (its status line is within the window), for the picture only.
        QQuickItem *status = item("statusText");
        QTRY_VERIFY_WITH_TIMEOUT(status->mapToScene(QPointF(0, 0)).x() > 0 &&
                                     status->mapToScene(QPointF(status->width(), 0)).x() <
                                         window->width(),
                                 5000);
        QTest::qWait(300);
        shot(u"missing-plugin-sender"_qs);
    }

    // How a failure reads: the elements, then the package or packages to install; a failure of
    // another kind with its reason.
    void failureText_data()
    {
        QTest::addColumn<QStringList>("elements");
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one package") << QStringList{u"nicesrc"_qs, u"nicesink"_qs}
                                     << QStringList{u"gstreamer1.0-nice"_qs} << expectedLine;
        QTest::newRow("two packages")
            << QStringList{u"webrtcbin"_qs, u"nicesrc"_qs}
            << QStringList{u"gstreamer1.0-plugins-bad"_qs, u"gstreamer1.0-nice"_qs}
            << u"❌ Medya motoru başlatılamadı: webrtcbin, nicesrc eksik "
               u"(gstreamer1.0-plugins-bad, gstreamer1.0-nice paketlerini kurun)"_qs;
        QTest::newRow("package unknown") << QStringList{u"myelement"_qs} << QStringList{}
                                         << u"❌ Medya motoru başlatılamadı: myelement eksik"_qs;
        QTest::newRow("another failure")
            << QStringList{} << QStringList{}
            << u"❌ Medya motoru başlatılamadı: GStreamer failed to start: no memory"_qs;
    }
    void failureText()
    {
        QFETCH(QStringList, elements);
        QFETCH(QStringList, packages);
        QFETCH(QString, expected);
        rtc::Engine::setStartFailure(rtc::EngineStartFailure{
            u"GStreamer failed to start: no memory"_qs, elements, packages});
        QCOMPARE(GlimmoraApp::mediaEngineFailureText(), expected);
        rtc::Engine::setStartFailure(std::nullopt);
        QVERIFY(GlimmoraApp::mediaEngineFailureText().isEmpty());
    }
};

QTEST_MAIN(MissingPluginTest)
#include "tst_missing_plugin.moc"
