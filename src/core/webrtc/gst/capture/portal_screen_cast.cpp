// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/portal_screen_cast.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/capture/portal_request.h"
#include "core/webrtc/webrtc_log.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace gstx {

using rtc::WebRtcError;

namespace {

const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Cursor modes are a bit set in the portal's interface, like the source types.
constexpr uint cursorEmbedded = 2;
// Keep the grant until the user revokes it, not only for this run.
constexpr uint persistUntilRevoked = 2;

const char *const noPortal =
    "this desktop offers no screen sharing service (xdg-desktop-portal with a ScreenCast back "
    "end for this desktop is needed)";

QDBusMessage screenCastCall(const QString &method)
{
    return QDBusMessage::createMethodCall(PortalRequest::portalService, PortalRequest::portalPath,
                                          screenCastInterface, method);
}

// Runs one Request-style call and turns every answer but "granted" into the user's reason.
QCoro::Task<QVariantMap> request(QDBusConnection bus, QDBusMessage call, QString token,
                                 const char *step)
{
    PortalRequest pending(bus, token);
    PortalRequest::Response response;
    try {
        response = co_await pending.send(std::move(call));
    } catch (const WebRtcError &error) {
        throw WebRtcError(std::string("the screen sharing service refused the request (") + step +
                          "): " + error.what());
    }
    switch (response.code) {
    case 0:
        co_return response.results;
    case 1:
        throw rtc::NotAllowedError("screen sharing was cancelled in the system dialog");
    default:
        qCWarning(lcWebRtc) << "ScreenCast portal ended the request at" << step << "with code"
                            << response.code;
        throw rtc::NotAllowedError("the desktop did not share a screen (its screen sharing "
                                   "service ended the request)");
    }
}

struct StreamEntry
{
    quint32 nodeId = 0;
    QSize size;
    QPoint position;
    uint sourceType = 0;
};

// A pair of integers, as "size" and "position" are given: (ii).
std::optional<QPoint> readPair(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    int first = 0, second = 0;
    const auto pair = value.value<QDBusArgument>();
    pair.beginStructure();
    pair >> first >> second;
    pair.endStructure();
    return QPoint(first, second);
}

QDBusMessage propertyGet(const QString &name)
{
    auto get = QDBusMessage::createMethodCall(
        PortalRequest::portalService, PortalRequest::portalPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << screenCastInterface << name;
    return get;
}

uint propertyValue(const QDBusMessage &reply)
{
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

// "streams" is a(ua{sv}): one node id with its properties per shared source.
std::vector<StreamEntry> readStreams(const QVariant &value)
{
    std::vector<StreamEntry> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        StreamEntry entry;
        QVariantMap properties;
        argument.beginStructure();
        argument >> entry.nodeId >> properties;
        argument.endStructure();
        if (const auto size = readPair(properties.value(QStringLiteral("size"))))
            entry.size = QSize(size->x(), size->y());
        entry.position = readPair(properties.value(QStringLiteral("position"))).value_or(QPoint());
        entry.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        streams.push_back(entry);
    }
    argument.endArray();
    return streams;
}

} // namespace

PortalScreenCast::PortalScreenCast(QDBusConnection bus) : _bus(std::move(bus)) {}

PortalScreenCast::~PortalScreenCast()
{
    if (_session.isEmpty() || !_bus.isConnected())
        return;
    // Ending the session ends the stream; nothing waits for the answer.
    _bus.send(QDBusMessage::createMethodCall(PortalRequest::portalService, _session,
                                             QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")));
}

std::optional<uint> PortalScreenCast::availableSourceTypes(QDBusConnection bus, int timeoutMs)
{
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage reply =
        bus.call(propertyGet(QStringLiteral("AvailableSourceTypes")), QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcWebRtc) << "No ScreenCast portal's source types:" << reply.errorName();
        return std::nullopt;
    }
    return propertyValue(reply);
}

QCoro::Task<uint> PortalScreenCast::_version()
{
    const QDBusMessage reply = co_await _bus.asyncCall(propertyGet(QStringLiteral("version")));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcWebRtc) << "No ScreenCast portal:" << reply.errorName() << reply.errorMessage();
        throw WebRtcError(noPortal, WebRtcError::Unavailable);
    }
    co_return propertyValue(reply);
}

QCoro::Task<PortalScreenCast::Stream> PortalScreenCast::start(QString restoreToken, Offer offer)
{
    if (!_bus.isConnected()) {
        throw WebRtcError("there is no D-Bus session bus, through which this desktop shares its "
                          "screen",
                          WebRtcError::Unavailable);
    }
    const uint version = co_await _version();
    const uint cursorModes =
        propertyValue(co_await _bus.asyncCall(propertyGet(QStringLiteral("AvailableCursorModes"))));
    uint types = Monitor;
    if (offer == Offer::MonitorsOrVirtual) {
        const uint available = propertyValue(
            co_await _bus.asyncCall(propertyGet(QStringLiteral("AvailableSourceTypes"))));
        if (available & Virtual)
            types |= Virtual;
        else
            qCWarning(lcWebRtc) << "The ScreenCast portal offers no new monitor (source types"
                                << available << "): the dialog offers the existing ones";
    }

    // 1. A session, which every later step names.
    QString token = PortalRequest::newToken();
    auto create = screenCastCall(QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), PortalRequest::newToken()}};
    const QVariantMap created = co_await request(_bus, create, token, "CreateSession");
    _session = created.value(QStringLiteral("session_handle")).toString();
    if (_session.isEmpty()) // some versions answer with an object path, not a text
        _session = created.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
    if (_session.isEmpty())
        throw WebRtcError("the screen sharing service opened no session");

    // 2. What may be chosen: one monitor. The restore token and the grant's lifetime exist from
    // version 4 on; older portals reject options they do not know.
    //
    // A request that may make a new monitor keeps no grant, and uses none. The monitor is the
    // desktop's only for as long as the session: closing it removes the monitor, so a restored
    // grant would stand for a monitor that no longer exists (or, where the desktop makes one
    // again to restore it, for a monitor made without the dialog in which the user agrees to
    // it). And the one kept grant is the existing monitor's: replacing it would make the next
    // plain share ask again.
    token = PortalRequest::newToken();
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("types"), types},
                        {QStringLiteral("multiple"), false}};
    if (cursorModes & cursorEmbedded)
        options.insert(QStringLiteral("cursor_mode"), cursorEmbedded);
    if (version >= 4 && offer == Offer::Monitors) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken);
    }
    auto select = screenCastCall(QStringLiteral("SelectSources"));
    select << QVariant::fromValue(QDBusObjectPath(_session)) << options;
    co_await request(_bus, select, token, "SelectSources");

    // 3. The dialog, unless the restore token stands for a grant the desktop still keeps.
    token = PortalRequest::newToken();
    auto startCall = screenCastCall(QStringLiteral("Start"));
    startCall << QVariant::fromValue(QDBusObjectPath(_session)) << QString()
              << QVariantMap{{QStringLiteral("handle_token"), token}};
    const QVariantMap started = co_await request(_bus, startCall, token, "Start");
    _restoreToken = started.value(QStringLiteral("restore_token")).toString();
    const auto streams = readStreams(started.value(QStringLiteral("streams")));
    // The user closed the dialog without a choice: a cancellation, not a reason to ask again.
    if (streams.empty())
        throw WebRtcError("no screen was chosen in the system dialog", WebRtcError::Cancelled);

    // 4. A PipeWire connection that sees only the granted stream.
    auto open = screenCastCall(QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(_session)) << QVariantMap{};
    const QDBusMessage opened = co_await _bus.asyncCall(open);
    if (opened.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcWebRtc) << "OpenPipeWireRemote failed:" << opened.errorName()
                            << opened.errorMessage();
        throw WebRtcError("PipeWire is not running, and a Wayland desktop shares its screen "
                          "only through PipeWire (" +
                              opened.errorMessage().toStdString() + ")",
                          WebRtcError::Unavailable);
    }
    Stream stream;
    stream.pipeWire = opened.arguments().value(0).value<QDBusUnixFileDescriptor>();
    if (!stream.pipeWire.isValid())
        throw WebRtcError("the screen sharing service gave no PipeWire connection",
                          WebRtcError::Unavailable);
    _pipeWire = stream.pipeWire;
    stream.nodeId = streams.front().nodeId;
    stream.size = streams.front().size;
    stream.position = streams.front().position;
    stream.sourceType = streams.front().sourceType;
    qCDebug(lcWebRtc) << "ScreenCast portal granted PipeWire node" << stream.nodeId << stream.size
                      << "of source type" << stream.sourceType
                      << (_restoreToken.isEmpty() ? "without" : "with") << "a restore token";
    co_return stream;
}

} // namespace gstx
