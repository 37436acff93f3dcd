// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The title bar's colour scheme, asked of a scripted desktop portal on a private session bus: the
// window is never held back waiting for the portal's answer, and the answer is applied when it
// comes, as is every later change.
#include "title_bar_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The Settings interface's Read, answered after a delay (as a busy portal does) with a scheme:
// 0 no preference, 1 dark, 2 light.
class FakePortal : public QDBusVirtualObject
{
public:
    explicit FakePortal(QDBusConnection bus) : _bus(std::move(bus)) {}

    uint scheme = 1;
    int delayMs = 300;
    int reads = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() != QLatin1String("Read"))
            return false;
        ++reads;
        // Read gives a variant that holds the value in a variant of its own.
        const QDBusMessage reply = message.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)))));
        QTimer::singleShot(delayMs, [bus = _bus, reply]() mutable { bus.send(reply); });
        return true;
    }

private:
    QDBusConnection _bus;
};

} // namespace

class TestTitleBarTheme : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QProcess bus;
    QString address;

    QDBusConnection portalBus() const
    {
        return QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A bus of our own with no service folders: nothing real answers on it.
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(dir.filePath(QStringLiteral("bus")))
                .toUtf8());
        config.close();
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--config-file=") + config.fileName(),
                          QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        bus.start();
        if (!bus.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("bus"))); },
                                5000));
        address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
        // The program's own session bus is this one (set before its first use).
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void answerIsAppliedWithoutWaitingForIt()
    {
        FakePortal portal(portalBus());
        QVERIFY(portalBus().registerVirtualObject(portalPath, &portal));
        QVERIFY(portalBus().registerService(portalService));

        QWindow window;
        QElapsedTimer clock;
        clock.start();
        TitleBarTheme theme(&window);
        const qint64 took = clock.elapsed();
        qInfo() << "The title bar's set-up took" << took << "ms; the portal answers after"
                << portal.delayMs << "ms";
        // A set-up that waited for the portal would have held this thread, the portal's too, and
        // so have heard nothing.
        QCOMPARE(theme.scheme(), TitleBarTheme::Scheme::Unknown);
        QTRY_COMPARE(theme.scheme(), TitleBarTheme::Scheme::Dark);
        QCOMPARE(portal.reads, 1);

        // The desktop changes its mind: the bar follows.
        QSignalSpy changed(&theme, &TitleBarTheme::schemeChanged);
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
            QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(2u));
        QVERIFY(portalBus().send(signal));
        QTRY_COMPARE(theme.scheme(), TitleBarTheme::Scheme::Light);
        QCOMPARE(changed.count(), 1);

        portalBus().unregisterService(portalService);
        portalBus().unregisterObject(portalPath);
    }

    void noPortalLeavesTheDefault()
    {
        QWindow window;
        TitleBarTheme theme(&window);
        QTest::qWait(300);
        QCOMPARE(theme.scheme(), TitleBarTheme::Scheme::Unknown);
    }
};

QTEST_MAIN(TestTitleBarTheme)

#include "tst_title_bar_theme.moc"
