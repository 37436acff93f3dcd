// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QVariantMap>

namespace gstx {

// One call of an XDG desktop portal method that answers later: the call returns the path of a
// Request object at once, and the answer comes as that object's Response signal, possibly after a
// dialog that waits for the user. The signal is subscribed to before the call is made, at the path
// the portal derives from our bus name and the call's handle token, so that a quick answer is
// not missed.
class PortalRequest : public QObject
{
    Q_OBJECT

public:
    // What the portal answered: 0 granted, 1 cancelled by the user, 2 ended otherwise.
    struct Response
    {
        uint code = 2;
        QVariantMap results;
    };

    static const QString portalService; // org.freedesktop.portal.Desktop
    static const QString portalPath;    // /org/freedesktop/portal/desktop

    PortalRequest(QDBusConnection bus, QString handleToken);
    ~PortalRequest() override;

    // Sends `call`, whose options must hold "handle_token" = the token given above, and waits for
    // the Response. Throws WebRtcError when the call itself is refused (its D-Bus error).
    QCoro::Task<Response> send(QDBusMessage call);

    // A handle token that no earlier call of this process used.
    static QString newToken();

    // Closes every request still waiting for its answer (the desktop's dialog goes away) and ends
    // their waits as cancelled by the user: for a share that was stopped while it asked.
    static void closeAll();

Q_SIGNALS:
    void answered();

private Q_SLOTS:
    void _onResponse(uint code, const QVariantMap &results);

private:
    void _watch(const QString &path);
    void _unwatch();
    void _close();

    QDBusConnection _bus;
    QString _token;
    QString _path;
    QDBusServiceWatcher _portalWatcher;
    bool _done = false;
    Response _response;
};

} // namespace gstx
