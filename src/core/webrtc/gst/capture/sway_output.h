// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/capture/virtual_monitor.h"

#include <QByteArray>
#include <QJsonValue>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

namespace gstx {

class PortalScreenCast;

// sway's IPC: the i3 binary protocol over a unix socket ("i3-ipc", payload length, message type,
// JSON payload). Spoken directly: swaymsg is not always installed where sway is. Each request
// opens a connection of its own, so that an object may be used from any thread.
class SwayIpc
{
public:
    enum Type : quint32 {
        RunCommand = 0,
        GetWorkspaces = 1,
        GetOutputs = 3,
        GetTree = 4,
        GetVersion = 7
    };

    struct Output
    {
        QString name;
        bool active = false;
        QRect rect; // in the layout, logical pixels
        QSize mode; // in device pixels; empty when it has none
    };

    // The socket of the sway that runs this session: SWAYSOCK, or where only the desktop's name
    // says sway (a program started by a service, not by sway), the one sway socket of this user
    // in XDG_RUNTIME_DIR. Empty when this is not sway.
    static QString socketPath();

    explicit SwayIpc(QString socketPath) : _socketPath(std::move(socketPath)) {}

    const QString &path() const { return _socketPath; }
    // Throws WebRtcError when sway cannot be reached or answers out of turn.
    QJsonValue request(Type type, const QByteArray &payload = {}) const;
    // Runs sway commands; throws WebRtcError with sway's own words when one fails.
    void command(const QString &commands) const;
    std::vector<Output> outputs() const;
    // Whether sway answers at all.
    bool reachable() const;

private:
    QString _socketPath;
};

// A headless output of sway's, made for a share: the TV as a monitor beside the others, which
// windows can be moved onto. The monitor is captured through the ScreenCast portal like any other.
//
// sway 1.7 can make an output (create_output) but never unplug it, and its headless outputs
// cannot even be turned off (its wlroots refuses to). So the output of the last share is kept and
// made again for the next: its name (with the portal's grant of it) is written to
// $XDG_RUNTIME_DIR/glimmora-sway-output, which lives as long as the login session, like the
// output. When the share ends the output is turned
// off where sway can; where it cannot, its windows are moved back and it is parked apart from the
// others, so that the pointer cannot wander onto a screen nobody sees, with its workspace renamed
// "TV", so that switching to a numbered workspace cannot either.
class SwayOutput : public VirtualMonitor
{
public:
    // The file that names the output made last, for the sway behind `socketPath`.
    static QString recordPath();

    // Makes (or takes again) the output at `size`, to the right of the enabled outputs. Throws
    // WebRtcError when sway cannot.
    static std::unique_ptr<SwayOutput> make(const QString &socketPath, QSize size);
    ~SwayOutput() override;

    const QString &name() const { return _name; }
    // Whether this share made the output, rather than taking the last share's again.
    bool created() const { return _created; }
    QRect geometry() const override { return _geometry; }
    // Throws: sway would take a new mode, but the stream would not follow it (see the .cpp).
    void resize(QSize size) override;

    // The screen cast that shows this output ends before the output is taken away.
    void holdCast(std::unique_ptr<PortalScreenCast> cast);
    // The portal's grant of this output from an earlier share, kept with its name: the output
    // is the same one, so the grant still stands for it, and the next share is not asked (in a
    // chooser where the output, seen by nobody, is hard to pick). Empty when there is none.
    const QString &restoreToken() const { return _restoreToken; }
    void keepRestoreToken(const QString &token);

private:
    SwayOutput(SwayIpc ipc, QString name, bool created);
    void _readGeometry();
    void _remove();
    void _writeRecord() const;

    SwayIpc _ipc;
    QString _name;
    bool _created;
    QRect _geometry;
    QString _beside; // the output it was placed next to, where its windows go back to
    QString _restoreToken;
    std::unique_ptr<PortalScreenCast> _cast;
};

} // namespace gstx
