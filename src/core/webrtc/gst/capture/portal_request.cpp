// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/portal_request.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"

#include <QAtomicInteger>
#include <QCoro/QCoroDBus>
#include <QCoro/QCoroSignal>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QRandomGenerator>

namespace gstx {

const QString PortalRequest::portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalRequest::portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The requests of this process that wait for an answer; all on the main thread.
QList<PortalRequest *> &openRequests()
{
    static QList<PortalRequest *> requests;
    return requests;
}

} // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QString handleToken)
    : _bus(std::move(bus)), _token(std::move(handleToken)),
      _portalWatcher(portalService, _bus, QDBusServiceWatcher::WatchForUnregistration)
{
    // A portal that stops while its dialog is open never answers: end the wait instead.
    connect(&_portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        qCWarning(lcWebRtc) << "The desktop portal left the bus while a request was open";
        _onResponse(2, {});
    });
}

PortalRequest::~PortalRequest()
{
    openRequests().removeAll(this);
    _unwatch();
}

void PortalRequest::closeAll()
{
    const auto requests = openRequests(); // a copy: each one leaves the list as it ends
    for (PortalRequest *request : requests)
        request->_close();
}

void PortalRequest::_close()
{
    if (_done)
        return;
    if (!_path.isEmpty()) {
        qCDebug(lcWebRtc) << "Closing the portal request" << _path;
        _bus.send(QDBusMessage::createMethodCall(portalService, _path, requestInterface,
                                                 QStringLiteral("Close")));
    }
    _onResponse(1, {});
}

QString PortalRequest::newToken()
{
    static QAtomicInteger<quint32> counter;
    return QStringLiteral("glimmora%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void PortalRequest::_watch(const QString &path)
{
    _unwatch();
    _path = path;
    _bus.connect(portalService, _path, requestInterface, QStringLiteral("Response"), this,
                 SLOT(_onResponse(uint, QVariantMap)));
}

void PortalRequest::_unwatch()
{
    if (_path.isEmpty())
        return;
    _bus.disconnect(portalService, _path, requestInterface, QStringLiteral("Response"), this,
                    SLOT(_onResponse(uint, QVariantMap)));
    _path.clear();
}

void PortalRequest::_onResponse(uint code, const QVariantMap &results)
{
    if (_done)
        return;
    _done = true;
    openRequests().removeAll(this);
    _response = {code, results};
    _unwatch();
    Q_EMIT answered();
}

QCoro::Task<PortalRequest::Response> PortalRequest::send(QDBusMessage call)
{
    // The portal names the Request object after our unique bus name, without its colon and with
    // its dots as underscores.
    QString sender = _bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    _watch(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, _token));
    openRequests().append(this);

    const QDBusMessage reply = co_await _bus.asyncCall(call, -1);
    if (_done) {
        // Closed while the call was on its way, perhaps before the portal had made the request:
        // close it again where the portal says it is.
        const auto handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (reply.type() != QDBusMessage::ErrorMessage && !handle.isEmpty())
            _bus.send(QDBusMessage::createMethodCall(portalService, handle, requestInterface,
                                                     QStringLiteral("Close")));
        co_return _response;
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        openRequests().removeAll(this);
        _unwatch();
        throw rtc::WebRtcError(reply.errorMessage().isEmpty() ? reply.errorName().toStdString()
                                                              : reply.errorMessage().toStdString());
    }
    // Portals older than the handle-token scheme choose their own path; the answer cannot have
    // come yet on a path that nobody knew.
    const auto handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!_done && !handle.isEmpty() && handle != _path)
        _watch(handle);
    if (!_done)
        co_await qCoro(this, &PortalRequest::answered);
    co_return _response;
}

} // namespace gstx
