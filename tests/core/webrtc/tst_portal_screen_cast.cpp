// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The ScreenCast portal client against a scripted portal on a private session bus: what it asks
// for, and what the user reads when the desktop does not share a screen. The real portal, with a
// real compositor and PipeWire, is tst_wayland_capture's.
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/portal_request.h"
#include "core/webrtc/gst/capture/portal_screen_capture.h"
#include "core/webrtc/gst/capture/portal_screen_cast.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"
#include "support/coro_wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// One entry of the "streams" array in Start's response: the PipeWire node id and that stream's
// property map. The operators below marshal it as the D-Bus struct (ua{sv}).
struct PortalStream
{
    // The test cases expect the node id that handleMessage puts here, 42.
    uint node = 0;
    QVariantMap properties;
};

// A stream's "size" and "position": (ii).
struct PortalPair
{
    // For "size", first and second are width and height (1600, 900 here). For "position", they are
    // x and y (1920, 0).
    int first = 0, second = 0;
};

// Each operator pair must match the other exactly: struct begin, both fields in order, struct end.
// A mismatch would make QtDBus reject the marshalled value.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalPair &pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPair &pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

// Writes the node as a uint followed by the property map, giving the ScreenCast signature
// (ua{sv}).
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream)
{
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream)
{
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// These declarations let QVariant and the QTest data columns hold the types. The D-Bus marshalling
// also needs qDBusRegisterMetaType, which initTestCase calls.
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(PortalPair)
Q_DECLARE_METATYPE(rtc::VirtualScreenSupport::Method)
Q_DECLARE_METATYPE(rtc::VirtualScreenSupport::Lack)

namespace {

// The portal's side, as a script: each Request-style method answers with the code given for it.
class FakePortal : public QDBusVirtualObject
{
public:
    // Answered to a Properties Get of "version". The tests lower it to 3 to check which options
    // the client leaves out for older portals.
    uint version = 4;
    // The ScreenCast cursor-mode bitmask: 1 hidden, 2 embedded, 4 metadata. Seven offers all
    // three. Any Properties Get that is not "version" or "AvailableSourceTypes" is answered with
    // this value.
    uint cursorModes = 7;
    uint sourceTypes = 3;      // AvailableSourceTypes: monitors and windows, as most portals
    uint streamSourceType = 0; // the chosen stream's source_type; not said when 0
    QMap<QString, uint> codes; // method -> response code; 0 when absent
    QString silentMethod;      // never answers this one
    // When set, CreateSession gets an AccessDenied D-Bus error instead of a request path.
    bool refuseCreateSession = false;
    // When false, Start's results carry no "streams" entry at all.
    bool giveStream = true;
    // When set, OpenPipeWireRemote answers with a D-Bus error instead of a file descriptor.
    bool pipeWireFails = false;
    // Returned in Start's results whatever token the client sent. An empty string leaves
    // "restore_token" out.
    QString restoreToken = QStringLiteral("token-2");

    // The options of the last SelectSources call, which the tests inspect for types, multiple,
    // cursor_mode, persist_mode and restore_token.
    QVariantMap selectOptions;
    // Every member called, in arrival order, including Properties Get and Close calls.
    QStringList calls;
    // Object paths that received a Close on the Session interface. These show a session being
    // ended when its owner goes away.
    QStringList closedSessions;
    // Object paths that received a Close on the Request interface, that is, dialogs closed before
    // they answered.
    QStringList closedRequests;

    // The portal sends its replies and Response signals on its own connection, which must be the
    // connection it is registered on.
    explicit FakePortal(QDBusConnection bus) : _bus(std::move(bus)) {}

    // With no introspection data, dispatch rests wholly on handleMessage.
    QString introspect(const QString &) const override { return {}; }

    // What it recorded, read where it answers on a thread of its own.
    template <typename Read> auto read(Read read)
    {
        // The same mutex as handleMessage. When the object has moved to a thread of its own, tests
        // read its recorded fields only through this.
        const QMutexLocker lock(&mutex);
        return read();
    }

    // Handles every call under /org/freedesktop/portal/desktop. The Properties, Request and
    // Session interfaces are dispatched first, then the named methods. Request-style methods reply
    // with a request path and, unless silenced, emit Response on it.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // Held for the whole call, so the recorded lists never change while read() copies them.
        const QMutexLocker lock(&mutex);
        const QString method = message.member();
        calls << method;
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // Properties Get takes (interface, property); the property name is the second
            // argument.
            const QString name = message.arguments().value(1).toString();
            const uint value = name == QLatin1String("version")                ? version
                               : name == QLatin1String("AvailableSourceTypes") ? sourceTypes
                                                                               : cursorModes;
            // A Get reply carries the value wrapped in a variant, hence the QDBusVariant.
            _bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Request")) {
            // Close on a Request path. The path is recorded and answered with an empty reply.
            closedRequests << message.path();
            _bus.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")) {
            closedSessions << message.path();
            _bus.send(message.createReply());
            return true;
        }
        // OpenPipeWireRemote must hand back a Unix file descriptor. Any readable descriptor passes
        // the client's validity check.
        if (method == QLatin1String("OpenPipeWireRemote")) {
            if (pipeWireFails) {
                _bus.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                             QStringLiteral("Could not connect to PipeWire")));
            } else {
                // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the original
                // is closed right after sending.
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                _bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd))));
                ::close(fd);
            }
            return true;
        }
        if (method == QLatin1String("CreateSession") && refuseCreateSession) {
            _bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("Not allowed")));
            return true;
        }
        // CreateSession(a{sv}), SelectSources(o, a{sv}), Start(o, s, a{sv}): options come last.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        if (method == QLatin1String("SelectSources"))
            selectOptions = options;
        // The request path uses the caller's unique name without its colon and with dots turned to
        // underscores. For example, ":1.42" becomes "1_42", giving
        // /org/freedesktop/portal/desktop/request/1_42/<handle_token>.
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The reply goes out before the Response signal, as a portal does. For silentMethod the
        // reply is sent but the Response never is, so the client's request stays open.
        _bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (method == silentMethod)
            return true;

        QVariantMap results;
        // The session path is built from the client's session_handle_token under the same sender
        // segment. Later Close calls on it land in closedSessions.
        if (method == QLatin1String("CreateSession")) {
            results.insert(
                QStringLiteral("session_handle"),
                QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                    .arg(sender, options.value(QStringLiteral("session_handle_token")).toString()));
        } else if (method == QLatin1String("Start")) {
            if (giveStream) {
                // Size and position are the values that asksForANewMonitorWhereThePortalOffersOne
                // expects as QSize(1600, 900) and QPoint(1920, 0).
                QVariantMap properties{
                    {QStringLiteral("size"), QVariant::fromValue(PortalPair{1600, 900})},
                    {QStringLiteral("position"), QVariant::fromValue(PortalPair{1920, 0})}};
                if (streamSourceType)
                    properties.insert(QStringLiteral("source_type"), streamSourceType);
                // A single stream with node 42, marshalled as a(ua{sv}) through the metatypes
                // registered in initTestCase.
                results.insert(QStringLiteral("streams"),
                               QVariant::fromValue(QList<PortalStream>{{42, properties}}));
            }
            if (!restoreToken.isEmpty())
                results.insert(QStringLiteral("restore_token"), restoreToken);
        }
        // Response is emitted as a signal from the request path, with a uint code and the results
        // map. Code 0 means success, 1 means the user cancelled, and 2 means any other end.
        auto response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // A method missing from codes answers 0, so by default every step succeeds.
        response << codes.value(method, 0) << results;
        _bus.send(response);
        return true;
    }

private:
    // A QDBusConnection is a handle, so the copy here shares the connection that Connections owns.
    QDBusConnection _bus;
    QMutex mutex;
};

} // namespace

class PortalScreenCastTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The list type needs its own registration to marshal the "streams" value as an array of
        // structs.
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
        qDBusRegisterMetaType<PortalPair>();
        // GStreamer must be initialised before theMadeMonitorBelongsToTheSource looks up element
        // factories.
        gst_init(nullptr, nullptr);
        // The desktop is told by these; none of the machine's own may decide a case here.
        qunsetenv("SWAYSOCK");
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The temporary directory holds both the bus configuration and the bus socket, and all of
        // it goes away with the test object.
        QVERIFY(dir.isValid());
        // A bus of our own with no service folders: nothing real answers on it.
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The policy allows any sender to own any name and send anywhere, so the portal connection
        // can claim org.freedesktop.portal.Desktop.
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
        // The --nofork flag keeps the daemon as this QProcess's child, so cleanupTestCase can stop
        // it. The --nopidfile flag writes nothing outside the directory.
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments({QStringLiteral("--config-file=") + config.fileName(),
                          QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
        bus.start();
        // If dbus-daemon cannot be started, the whole test is skipped rather than failed.
        if (!bus.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        // The address points at the same socket path the configuration tells the daemon to listen
        // on.
        address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
        // The process can start before its socket exists. Waiting for the file keeps the first
        // connectToBus from failing.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("bus"))); },
                                5000));
    }

    void cleanupTestCase()
    {
        // Stops the private bus started in initTestCase. Connections still open to it were already
        // dropped by each Connections destructor.
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void asksForOneMonitorAndKeepsTheGrant_data()
    {
        // The first two columns set the portal's answers. The next one is the token the client
        // starts with, and the two bools say whether persist_mode and cursor_mode should appear in
        // SelectSources.
        QTest::addColumn<uint>("version");
        QTest::addColumn<uint>("cursorModes");
        QTest::addColumn<QString>("restoreToken");
        QTest::addColumn<bool>("expectPersist");
        QTest::addColumn<bool>("expectCursor");
        // With cursorModes 7, the embedded mode (bit 2) is on offer. With 1 it is not, so
        // cursor_mode must be absent.
        QTest::newRow("first share") << 4u << 7u << QString() << true << true;
        QTest::newRow("next share") << 4u << 7u << QStringLiteral("token-1") << true << true;
        QTest::newRow("no embedded pointer") << 4u << 1u << QString() << true << false;
        // Before version 4 a portal rejects options it does not know.
        QTest::newRow("portal version 3") << 3u << 7u << QStringLiteral("token-1") << false << true;
    }

    void asksForOneMonitorAndKeepsTheGrant()
    {
        // Fetches one row of the data table above.
        QFETCH(uint, version);
        QFETCH(uint, cursorModes);
        QFETCH(QString, restoreToken);
        QFETCH(bool, expectPersist);
        QFETCH(bool, expectCursor);

        // Each test function builds fresh connections, so a portal registered by an earlier case
        // never answers here.
        Connections c(address);
        c.portal->version = version;
        c.portal->cursorModes = cursorModes;
        QString session;
        {
            gstx::PortalScreenCast cast(c.client);
            gstx::PortalScreenCast::Stream stream;
            // Waits for the start to finish within ten seconds and takes its stream. A failure or
            // a timeout fails the QVERIFY.
            QVERIFY(waitFor(cast.start(restoreToken), 10s, &stream));
            QCOMPARE(stream.nodeId, 42u);
            QVERIFY(stream.pipeWire.isValid());
            // The token comes from Start's results, not from the one passed in. That is why even
            // the "next share" row reads "token-2".
            QCOMPARE(cast.restoreToken(), QStringLiteral("token-2"));

            const QVariantMap &o = c.portal->selectOptions;
            // Types 1 is the monitor bit alone, and multiple false limits the dialog to one
            // source.
            QCOMPARE(o.value(QStringLiteral("types")).toUInt(), 1u); // monitors only
            QCOMPARE(o.value(QStringLiteral("multiple")).toBool(), false);
            QCOMPARE(o.contains(QStringLiteral("cursor_mode")), expectCursor);
            if (expectCursor)
                QCOMPARE(o.value(QStringLiteral("cursor_mode")).toUInt(), 2u);
            QCOMPARE(o.contains(QStringLiteral("persist_mode")), expectPersist);
            if (expectPersist)
                QCOMPARE(o.value(QStringLiteral("persist_mode")).toUInt(), 2u);
            QCOMPARE(o.value(QStringLiteral("restore_token")).toString(),
                     expectPersist ? restoreToken : QString());
            // While the cast is alive, its session stays open.
            QCOMPARE(c.portal->closedSessions, QStringList());
        }
        // The grant ends with the object.
        QTRY_COMPARE(c.portal->closedSessions.size(), 1);
        QVERIFY(c.portal->closedSessions.front().contains(QLatin1String("/session/")));
    }

    void failuresSayWhy_data()
    {
        // The scenario names the way handleMessage is scripted to fail, and the expected string is
        // a part of the error text.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        // A refusal is not asked again (NotAllowedError); other failures are plain errors.
        QTest::addColumn<bool>("refusal");
        // Whether asking again could help: only a plain failure may be retried.
        QTest::addColumn<int>("kind");
        // The error kinds are turned into int so they fit a plain QTest column and compare against
        // error.kind() below.
        const int failed = rtc::WebRtcError::Failed, cancelled = rtc::WebRtcError::Cancelled,
                  unavailable = rtc::WebRtcError::Unavailable;
        // No portal object is registered, so nothing owns org.freedesktop.portal.Desktop on this
        // bus.
        QTest::newRow("no portal")
            << QStringLiteral("none")
            << QStringLiteral("this desktop offers no screen sharing service") << false
            << unavailable;
        QTest::newRow("session refused")
            << QStringLiteral("refuse-session")
            << QStringLiteral("refused the request (CreateSession)") << false << failed;
        QTest::newRow("cancelled at the source choice")
            << QStringLiteral("cancel-select")
            << QStringLiteral("screen sharing was cancelled in the system dialog") << true
            << cancelled;
        QTest::newRow("cancelled at the dialog")
            << QStringLiteral("cancel-start")
            << QStringLiteral("screen sharing was cancelled in the system dialog") << true
            << cancelled;
        // Response code 2 at Start makes a refusal of the same kind as a user cancelling, but with
        // its own message.
        QTest::newRow("refused by the desktop")
            << QStringLiteral("fail-start") << QStringLiteral("the desktop did not share a screen")
            << true << cancelled;
        // Start succeeds but lists no streams.
        QTest::newRow("nothing chosen")
            << QStringLiteral("no-stream") << QStringLiteral("no screen was chosen") << false
            << cancelled;
        QTest::newRow("no PipeWire")
            << QStringLiteral("no-pipewire") << QStringLiteral("PipeWire is not running") << false
            << unavailable;
        // The portal drops its name while Start is still unanswered. The client must end the start
        // with the same message as a desktop refusal.
        QTest::newRow("portal gone during the dialog")
            << QStringLiteral("portal-leaves")
            << QStringLiteral("the desktop did not share a screen") << true << cancelled;
    }

    void failuresSayWhy()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        QFETCH(bool, refusal);
        QFETCH(int, kind);

        // The portal is left out only in the "none" scenario.
        Connections c(address, scenario != QLatin1String("none"));
        if (c.portal) {
            c.portal->refuseCreateSession = scenario == QLatin1String("refuse-session");
            if (scenario == QLatin1String("cancel-select"))
                c.portal->codes.insert(QStringLiteral("SelectSources"), 1);
            if (scenario == QLatin1String("cancel-start"))
                c.portal->codes.insert(QStringLiteral("Start"), 1);
            if (scenario == QLatin1String("fail-start"))
                c.portal->codes.insert(QStringLiteral("Start"), 2);
            c.portal->giveStream = scenario != QLatin1String("no-stream");
            c.portal->pipeWireFails = scenario == QLatin1String("no-pipewire");
            // Start is silenced so the dialog stays open, and a 10 ms timer polls until Start has
            // arrived. Then it gives up the portal's bus name while the client waits.
            if (scenario == QLatin1String("portal-leaves")) {
                c.portal->silentMethod = QStringLiteral("Start");
                QObject::connect(&c.timer, &QTimer::timeout, &c.timer, [&c] {
                    // Here the portal runs on the test's thread, so calls is read without the
                    // lock.
                    if (c.portal->calls.contains(QStringLiteral("Start")))
                        c.portalBus.unregisterService(
                            QStringLiteral("org.freedesktop.portal.Desktop"));
                });
                c.timer.start(10);
            }
        }
        gstx::PortalScreenCast cast(c.client);
        try {
            // The start's error is thrown out of waitFor into the catch below. Reaching QFAIL
            // means no error came.
            waitFor(cast.start(), 10s);
            QFAIL("the cast started");
        } catch (const rtc::WebRtcError &error) {
            const QString text = QString::fromStdString(error.what());
            QVERIFY2(text.contains(expected), qPrintable(text));
            // Only some failures are NotAllowedError, and the refusal column says which. The check
            // tells it apart from other WebRtcError types.
            QCOMPARE(dynamic_cast<const rtc::NotAllowedError *>(&error) != nullptr, refusal);
            QCOMPARE(int(error.kind()), kind);
        }
    }

    // A share that makes a monitor asks the desktop's dialog to offer a new one where the portal
    // has that source type, and the existing monitors alone where not; it neither offers nor asks
    // for a restore token, which would stand for a monitor gone with the session.
    void asksForANewMonitorWhereThePortalOffersOne_data()
    {
        // The first column chooses between a new-monitor share and a plain share. The others give
        // the portal's AvailableSourceTypes and the types SelectSources should ask for.
        QTest::addColumn<bool>("newMonitor");
        QTest::addColumn<uint>("sourceTypes");
        QTest::addColumn<uint>("expectTypes");
        QTest::addColumn<bool>("expectGrantKept");
        // Source types 7 includes the virtual bit 4, so a new-monitor share asks for 1|4 = 5. With
        // 3 it falls back to monitors alone, 1.
        QTest::newRow("screen, portal with virtual") << false << 7u << 1u << true;
        QTest::newRow("new monitor, portal with virtual") << true << 7u << 5u << false;
        QTest::newRow("new monitor, portal without virtual") << true << 3u << 1u << false;
    }

    void asksForANewMonitorWhereThePortalOffersOne()
    {
        QFETCH(bool, newMonitor);
        QFETCH(uint, sourceTypes);
        QFETCH(uint, expectTypes);
        QFETCH(bool, expectGrantKept);

        Connections c(address);
        // Set before the start, because the client reads AvailableSourceTypes during the start.
        c.portal->sourceTypes = sourceTypes;
        gstx::PortalScreenCast cast(c.client);
        gstx::PortalScreenCast::Stream stream;
        // Token-1 is offered every time, but only the plain share may forward it.
        QVERIFY(waitFor(cast.start(QStringLiteral("token-1"),
                                   newMonitor ? gstx::PortalScreenCast::Offer::MonitorsOrVirtual
                                              : gstx::PortalScreenCast::Offer::Monitors),
                        10s, &stream));
        const QVariantMap &o = c.portal->selectOptions;
        QCOMPARE(o.value(QStringLiteral("types")).toUInt(), expectTypes);
        QCOMPARE(o.value(QStringLiteral("multiple")).toBool(), false);
        QCOMPARE(o.contains(QStringLiteral("persist_mode")), expectGrantKept);
        QCOMPARE(o.value(QStringLiteral("restore_token")).toString(),
                 expectGrantKept ? QStringLiteral("token-1") : QString());
        // The stream's size and position come from the properties map handleMessage sent:
        // PortalPair{1600, 900} and PortalPair{1920, 0}.
        QCOMPARE(stream.size, QSize(1600, 900));
        QCOMPARE(stream.position, QPoint(1920, 0));
    }

    // Whether the entry that makes a monitor is listed, and what the user is told when not.
    void virtualScreenSupportSaysHowOrWhyNot_data()
    {
        using Support = rtc::VirtualScreenSupport;
        // A sourceTypes of -1 means no portal is registered.
        QTest::addColumn<int>("sourceTypes"); // -1: no portal
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("swaySocket");
        QTest::addColumn<Support::Method>("method");
        QTest::addColumn<Support::Lack>("lack");
        // The test feeds source types 7 with GNOME or KDE, which is reported as a portal method
        // with nothing lacking.
        QTest::newRow("GNOME 43") << 7 << "GNOME"
                                  << "" << Support::Method::Portal << Support::Lack::None;
        QTest::newRow("KDE Plasma 5.27") << 7 << "KDE"
                                         << "" << Support::Method::Portal << Support::Lack::None;
        // XDG_CURRENT_DESKTOP may list several desktops separated by colons, and this row passes
        // one such list.
        QTest::newRow("GNOME 42") << 3 << "ubuntu:GNOME"
                                  << "" << Support::Method::None << Support::Lack::PortalTooOld;
        QTest::newRow("KDE without a portal")
            << -1 << "KDE"
            << "" << Support::Method::None << Support::Lack::PortalTooOld;
        // An unknown desktop with an old portal is reported as an unknown compositor, not as an
        // old portal.
        QTest::newRow("another compositor")
            << 3 << "Hyprland"
            << "" << Support::Method::None << Support::Lack::UnknownCompositor;
        QTest::newRow("nothing known")
            << -1 << ""
            << "" << Support::Method::None << Support::Lack::UnknownCompositor;
        // A sway that is gone (a stale SWAYSOCK) makes nothing; its portal is asked instead.
        QTest::newRow("sway not answering") << 3 << "sway"
                                            << "/nonexistent/sway-ipc.sock" << Support::Method::None
                                            << Support::Lack::UnknownCompositor;
    }

    void virtualScreenSupportSaysHowOrWhyNot()
    {
        using Support = rtc::VirtualScreenSupport;
        // Fetches the row's portal answer, desktop name, sway socket and expected result.
        QFETCH(int, sourceTypes);
        QFETCH(QString, desktop);
        QFETCH(QString, swaySocket);
        QFETCH(Support::Method, method);
        QFETCH(Support::Lack, lack);

        // The capture asks the portal with a call that blocks until it answers.
        Connections c(address, sourceTypes >= 0, true);
        // The cast to uint is only reached when sourceTypes is not negative, because the portal
        // exists only then.
        if (c.portal)
            c.portal->sourceTypes = uint(sourceTypes);
        // The environment is set for this row only. initTestCase cleared the machine's own values.
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        if (!swaySocket.isEmpty())
            qputenv("SWAYSOCK", swaySocket.toUtf8());
        // Clears both variables on any exit, including an early return from a failed QCOMPARE, so
        // the next row starts clean.
        const auto restore = qScopeGuard([] {
            qunsetenv("XDG_CURRENT_DESKTOP");
            qunsetenv("SWAYSOCK");
        });
        // The capture takes an empty token store here because this test only asks about support
        // and screens.
        gstx::PortalScreenCapture capture({}, c.client);
        const auto support = capture.virtualScreenSupport();
        QCOMPARE(support.method, method);
        QCOMPARE(support.lack, lack);

        const auto screens = capture.screens();
        // The list always holds the portal's own entry first. The virtual-screen entry is added
        // only when support has a method.
        QCOMPARE(screens.size(), size_t(method == Support::Method::None ? 1 : 2));
        QCOMPARE(screens.front().source.id, gstx::PortalScreenCapture::sourceId);
        if (method != Support::Method::None) {
            // The new-monitor entry has no name and is not the primary screen.
            const auto &made = screens.back();
            QCOMPARE(made.source.type, rtc::DesktopSource::Type::VirtualScreen);
            QCOMPARE(made.source.id, gstx::ScreenCapture::virtualScreenId);
            QVERIFY(made.source.name.isEmpty());
            QVERIFY(!made.primary);
        }
    }

    // The monitor that the desktop made belongs to the capture: it goes (the session is closed)
    // with the source, cannot be resized by this program, and leaves the plain share's grant as
    // it was. Where the user chose an existing monitor in the same dialog, nothing was made.
    void theMadeMonitorBelongsToTheSource_data()
    {
        // The stream's source_type is 4 for virtual, 1 for a monitor, or 0 to leave it out. The
        // bool says whether a VirtualMonitor should be attached.
        QTest::addColumn<uint>("chosen"); // the stream's source_type
        QTest::addColumn<bool>("made");
        QTest::newRow("new monitor chosen") << 4u << true;
        QTest::newRow("existing monitor chosen") << 1u << false;
        // When the portal does not report a source type, the monitor is taken as made.
        QTest::newRow("portal does not say") << 0u << true;
    }

    void theMadeMonitorBelongsToTheSource()
    {
        QFETCH(uint, chosen);
        QFETCH(bool, made);
        // The test runs only where GStreamer has the pipewiresrc element. The factory reference
        // returned by the lookup is dropped at once.
        if (GstElementFactory *f = gst_element_factory_find("pipewiresrc"))
            gst_object_unref(f);
        else
            QSKIP("GStreamer's PipeWire plug-in (gstreamer1.0-pipewire) is not installed");

        // The portal is put on its own thread, because the capture may block this thread on portal
        // calls.
        Connections c(address, true, true);
        c.portal->sourceTypes = 7;
        c.portal->streamSourceType = chosen;
        // Records how often the stored token is read. The mutable counter is needed because
        // restoreToken() is const.
        struct Tokens : rtc::RestoreTokenStore
        {
            QString token = QStringLiteral("screen-grant");
            mutable int asked = 0;
            QString restoreToken() const override
            {
                ++asked;
                return token;
            }
            void setRestoreToken(const QString &t) override { token = t; }
        };
        // The store is shared with the capture, which keeps its own reference to it.
        const auto tokens = std::make_shared<Tokens>();
        gstx::PortalScreenCapture capture(tokens, c.client);
        gstx::Screen screen;
        // The screen is the virtual-screen entry, asking for 1920x1080. The monitor's geometry
        // below still comes from the portal's stream, not from this request.
        screen.source.id = gstx::ScreenCapture::virtualScreenId;
        screen.source.type = rtc::DesktopSource::Type::VirtualScreen;
        screen.geometry = QRect(QPoint(), QSize(1920, 1080));
        gstx::ElementPtr source;
        QVERIFY(waitFor(capture.makeSource(screen, 30), 10s, &source));
        // With the portal on another thread, selectOptions is read through read() so its lock is
        // taken. Five is monitors plus virtual.
        QCOMPARE(c.portal->read([&] { return c.portal->selectOptions; })
                     .value(QStringLiteral("types"))
                     .toUInt(),
                 5u);
        // A made monitor's share must neither read nor overwrite the plain share's grant.
        QCOMPARE(tokens->asked, 0);
        QCOMPARE(tokens->token, QStringLiteral("screen-grant"));

        gstx::VirtualMonitor *monitor = gstx::VirtualMonitor::of(source.get());
        QCOMPARE(monitor != nullptr, made);
        if (monitor) {
            // The geometry is QRect(position 1920,0, size 1600x900), built from the stream
            // properties.
            QCOMPARE(monitor->geometry(), QRect(1920, 0, 1600, 900));
            QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError, monitor->resize(QSize(1280, 720)));
        }
        // Reads closedSessions under the portal's lock each time it is called.
        const auto closed = [&] {
            return c.portal->read([&] { return c.portal->closedSessions; });
        };
        // Gives any stray Close a chance to arrive, so an empty list shows the session really
        // stays open while the source lives.
        QTest::qWait(50);
        QCOMPARE(closed(), QStringList());
        // Dropping the last reference to the source ends its session, which arrives as one Close.
        source.reset();
        QTRY_COMPARE(closed().size(), 1);
    }

    // The share is stopped while the desktop's dialog is open: the dialog is closed (its Request
    // object), the start ends as cancelled, and the session ends with the cast.
    void closingAllClosesTheOpenDialog()
    {
        Connections c(address);
        // With Start silenced, its Request stays open as a dialog awaiting the user.
        c.portal->silentMethod = QStringLiteral("Start"); // the user has not answered yet
        {
            gstx::PortalScreenCast cast(c.client);
            auto start = cast.start();
            // The portal runs on this thread here, so calls is read directly while QTRY spins the
            // event loop.
            QTRY_VERIFY(c.portal->calls.contains(QStringLiteral("Start")));
            // closeAll can only close Requests whose paths the client has learned from a reply, so
            // it waits for that reply.
            QTest::qWait(50); // the call's reply, with the Request object's path, is back
            // Closes every open portal Request, which makes the pending start end as cancelled.
            gstx::PortalRequest::closeAll();
            try {
                waitFor(std::move(start), 5s);
                QFAIL("the cast started");
            } catch (const rtc::WebRtcError &error) {
                QCOMPARE(error.kind(), rtc::WebRtcError::Cancelled);
            }
            // The Close reaches the portal as a call on the request path, and is recorded once.
            QTRY_COMPARE(c.portal->closedRequests.size(), 1);
            QVERIFY(c.portal->closedRequests.front().contains(QLatin1String("/request/")));
        }
        QTRY_COMPARE(c.portal->closedSessions.size(), 1);
        // Nothing is left open to close again.
        gstx::PortalRequest::closeAll();
        QTest::qWait(50);
        QCOMPARE(c.portal->closedRequests.size(), 1);
    }

private:
    // A client connection, and the scripted portal on a connection of its own.
    struct Connections
    {
        // `ownThread`: the portal answers on a thread of its own, for calls that block this one.
        explicit Connections(const QString &address, bool withPortal = true, bool ownThread = false)
            : name(QStringLiteral("c%1").arg(++count)),
              client(QDBusConnection::connectToBus(address, name + QStringLiteral("client"))),
              portalBus(QDBusConnection::connectToBus(address, name + QStringLiteral("portal")))
        {
            // Without a portal, the service name stays unowned and the client's calls find no one.
            if (!withPortal)
                return;
            // The portal replies on portalBus, a connection separate from the client's, so the bus
            // routes calls between them as between two processes.
            portal = std::make_unique<FakePortal>(portalBus);
            // SubPath sends calls on request and session paths below this path to the same
            // handleMessage.
            portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                            portal.get(), QDBusConnection::SubPath);
            // After registering, which gives the object a child of its own: the child moves too.
            if (ownThread) {
                // The thread is started before the move, so queued deliveries run there from the
                // first message.
                thread.start();
                portal->moveToThread(&thread);
            }
            // The name is claimed last, once the object is ready to answer.
            portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        }
        // Unregisters before disconnecting, and stops the thread last, so no call reaches a portal
        // that is being destroyed.
        ~Connections()
        {
            portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            QDBusConnection::disconnectFromBus(name + QStringLiteral("client"));
            QDBusConnection::disconnectFromBus(name + QStringLiteral("portal"));
            thread.quit();
            thread.wait();
        }

        // QDBusConnection reuses a connection of the same name. The counter gives each Connections
        // fresh names: c1client, c1portal, c2client, and so on.
        static inline int count = 0;
        QString name;
        QDBusConnection client;
        QDBusConnection portalBus;
        std::unique_ptr<FakePortal> portal;
        // Used only by the portal-leaves scenario, to poll until Start has arrived.
        QTimer timer;
        QThread thread;
    };

    QTemporaryDir dir;
    QProcess bus;
    // The bus socket address, built in initTestCase and passed to each Connections.
    QString address;
};

// The test needs no GUI, only an event loop for D-Bus and timers.
QTEST_GUILESS_MAIN(PortalScreenCastTest)
#include "tst_portal_screen_cast.moc"
