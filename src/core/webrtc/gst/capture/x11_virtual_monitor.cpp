// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/x11_virtual_monitor.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace gstx {

using rtc::VirtualScreenSupport;
using rtc::WebRtcError;

const QByteArray X11VirtualMonitor::monitorName = "GLIMMORA-TV";

namespace {

// Xcb (not Xlib) for what changes the screen: its requests report their own errors, where Xlib
// reports them to one handler for the whole process, which other threads use too.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// On the root window: who made the monitor and the screen's size before it, as
// "<pid> <process start> <host> <width> <height>".
constexpr const char *noteName = "_GLIMMORA_VIRTUAL_SCREEN";
// Millimetres per pixel where the server does not say (96 dots per inch).
constexpr double defaultMmPerPixel = 25.4 / 96;

struct Note
{
    qint64 pid = 0;
    QByteArray start;
    QByteArray host;
    QSize original;
};

struct Monitor
{
    xcb_atom_t name = XCB_ATOM_NONE;
    QRect geometry;
};

QByteArray hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return QByteArray(name).replace(' ', '_');
}

QByteArray processStart(qint64 pid)
{
    // The 22nd field of /proc/<pid>/stat: the process's start in clock ticks since boot. With the
    // PID it tells a process from a later one that was given the same number.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')'); // the command's name may hold spaces
    if (end < 0)
        return {};
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray(); // fields from the 3rd on
}

bool processRuns(qint64 pid, const QByteArray &start)
{
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH))
        return false;
    const QByteArray now = processStart(pid);
    return now.isEmpty() || now == start; // unreadable: taken as running
}

class XConnection
{
public:
    explicit XConnection(const QByteArray &displayName)
    {
        int screenNumber = 0;
        _c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
        if (!_c || xcb_connection_has_error(_c))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(_c));
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return;
        _root = it.data->root;
        if (it.data->width_in_pixels && it.data->width_in_millimeters)
            _mmPerPixel = double(it.data->width_in_millimeters) / it.data->width_in_pixels;
    }
    ~XConnection()
    {
        if (_c)
            xcb_disconnect(_c);
    }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool ok() const { return _c && !xcb_connection_has_error(_c) && _root != XCB_NONE; }
    xcb_connection_t *c() const { return _c; }
    xcb_window_t root() const { return _root; }

    // RandR's version as "major * 100 + minor"; 0 without the extension.
    int randrVersion() const
    {
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(_c, &xcb_randr_id);
        if (!ext || !ext->present)
            return 0;
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(_c, xcb_randr_query_version(_c, 1, 6), nullptr));
        return version ? int(version->major_version * 100 + version->minor_version) : 0;
    }

    xcb_atom_t atom(const char *name) const
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QSize screenSize() const
    {
        Reply<xcb_get_geometry_reply_t> reply(
            xcb_get_geometry_reply(_c, xcb_get_geometry(_c, _root), nullptr));
        return reply ? QSize(reply->width, reply->height) : QSize();
    }

    QSize largestScreen() const
    {
        Reply<xcb_randr_get_screen_size_range_reply_t> range(xcb_randr_get_screen_size_range_reply(
            _c, xcb_randr_get_screen_size_range(_c, _root), nullptr));
        return range ? QSize(range->max_width, range->max_height) : QSize();
    }

    std::vector<Monitor> monitors() const
    {
        std::vector<Monitor> result;
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(_c, xcb_randr_get_monitors(_c, _root, 1), nullptr));
        if (!reply)
            return result;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
            result.push_back(
                {it.data->name, QRect(it.data->x, it.data->y, it.data->width, it.data->height)});
        return result;
    }

    // Null when it went through; else the X error's code.
    std::optional<int> check(xcb_void_cookie_t cookie) const
    {
        Reply<xcb_generic_error_t> error(xcb_request_check(_c, cookie));
        if (error)
            return int(error->error_code);
        // A connection that broke reports no error for the request: it never got an answer.
        if (xcb_connection_has_error(_c))
            return 0;
        return std::nullopt;
    }

    std::optional<int> setScreenSize(QSize size) const
    {
        return check(xcb_randr_set_screen_size_checked(
            _c, _root, uint16_t(size.width()), uint16_t(size.height()),
            uint32_t(size.width() * _mmPerPixel + 0.5),
            uint32_t(size.height() * _mmPerPixel + 0.5)));
    }

    std::optional<int> setMonitor(xcb_atom_t name, QRect area) const
    {
        xcb_randr_monitor_info_t info{};
        info.name = name;
        info.primary = 0;
        info.automatic = 0;
        info.nOutput = 0; // no output behind it: the area exists only in the X screen
        info.x = int16_t(area.x());
        info.y = int16_t(area.y());
        info.width = uint16_t(area.width());
        info.height = uint16_t(area.height());
        info.width_in_millimeters = uint32_t(area.width() * _mmPerPixel + 0.5);
        info.height_in_millimeters = uint32_t(area.height() * _mmPerPixel + 0.5);
        // Sent by hand: libxcb 1.15's xcb_randr_set_monitor miscounts the request's length, and
        // xcb then closes the whole connection (XCB_CONN_CLOSED_REQ_LEN_EXCEED).
        struct
        {
            uint8_t major = 0; // the extension's and the request's opcodes and the length are
            uint8_t minor = 0; // filled in by xcb_send_request
            uint16_t length = 0;
            xcb_window_t window;
        } head;
        head.window = _root;
        iovec parts[4];
        parts[2].iov_base = &head;
        parts[2].iov_len = sizeof head;
        parts[3].iov_base = &info;
        parts[3].iov_len = sizeof info;
        xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        return check({xcb_send_request(_c, XCB_REQUEST_CHECKED, parts + 2, &request)});
    }

    std::optional<Note> note(xcb_atom_t noteAtom) const
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, _root, noteAtom, XCB_ATOM_STRING, 0, 256), nullptr));
        if (!reply || reply->type != XCB_ATOM_STRING)
            return std::nullopt;
        const QByteArray text(static_cast<const char *>(xcb_get_property_value(reply.get())),
                              xcb_get_property_value_length(reply.get()));
        const QList<QByteArray> fields = text.split(' ');
        if (fields.size() != 5)
            return Note{}; // not ours to read, but something to clean
        return Note{fields[0].toLongLong(), fields[1], fields[2],
                    QSize(fields[3].toInt(), fields[4].toInt())};
    }

    void writeNote(xcb_atom_t noteAtom, QSize original) const
    {
        const QByteArray text = QByteArray::number(qint64(::getpid())) + ' ' +
                                processStart(::getpid()) + ' ' + hostName() + ' ' +
                                QByteArray::number(original.width()) + ' ' +
                                QByteArray::number(original.height());
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, _root, noteAtom, XCB_ATOM_STRING, 8,
                            uint32_t(text.size()), text.constData());
    }

    // The screen's size without the monitor `name`: as large as it was before (`original`), or
    // as the other monitors need, whichever is larger.
    QSize sizeWithout(xcb_atom_t name, QSize original) const
    {
        QSize size = original;
        for (const Monitor &m : monitors()) {
            if (m.name == name)
                continue;
            size = size.expandedTo(QSize(m.geometry.right() + 1, m.geometry.bottom() + 1));
        }
        return size;
    }

    // Deletes the monitor `name` and gives the screen back the size noted in `original`.
    void remove(xcb_atom_t name, xcb_atom_t noteAtom, QSize original) const
    {
        check(xcb_randr_delete_monitor_checked(_c, _root, name)); // may be gone already
        if (original.isValid() && !original.isEmpty()) {
            const QSize size = sizeWithout(name, original);
            if (size != screenSize()) {
                if (const auto error = setScreenSize(size))
                    qCWarning(lcWebRtc) << "The X screen cannot shrink back to" << size
                                        << "(X error" << *error << ")";
            }
        }
        xcb_delete_property(_c, _root, noteAtom);
        xcb_flush(_c);
    }

private:
    xcb_connection_t *_c = nullptr;
    xcb_window_t _root = XCB_NONE;
    double _mmPerPixel = defaultMmPerPixel;
};

bool isGnome()
{
    const QStringList desktops = QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"))
                                     .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return std::any_of(desktops.begin(), desktops.end(), [](const QString &d) {
        return d.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0;
    });
}

// Cleans what a process that is gone left on `x`; true when something was removed.
bool cleanUpOn(const XConnection &x)
{
    const xcb_atom_t noteAtom = x.atom(noteName);
    const auto note = x.note(noteAtom);
    if (!note)
        return false;
    const bool here = note->host == hostName();
    // A process on another computer (a display reached over the network) cannot be asked; its
    // monitor stays.
    if (!here || processRuns(note->pid, note->start))
        return false;
    qCInfo(lcWebRtc) << "Removing the TV monitor that process" << note->pid
                     << "left on the X screen; the screen goes back to" << note->original;
    x.remove(x.atom(X11VirtualMonitor::monitorName.constData()), noteAtom, note->original);
    return true;
}

} // namespace

// The monitor itself, shared by the captures that show it.
class X11VirtualMonitor::Shared
{
public:
    Shared(std::unique_ptr<XConnection> x, QSize size);
    ~Shared();

    QRect geometry() const
    {
        std::lock_guard lock(_mutex);
        return _geometry;
    }
    void resize(QSize size);

private:
    std::unique_ptr<XConnection> _x;
    xcb_atom_t _name = XCB_ATOM_NONE;
    xcb_atom_t _note = XCB_ATOM_NONE;
    QSize _original;
    QRect _geometry;
    mutable std::mutex _mutex;
};

namespace {
std::mutex registryMutex;
std::map<QByteArray, std::weak_ptr<X11VirtualMonitor::Shared>> registry;
} // namespace

X11VirtualMonitor::Shared::Shared(std::unique_ptr<XConnection> x, QSize size) : _x(std::move(x))
{
    _name = _x->atom(monitorName.constData());
    _note = _x->atom(noteName);
    cleanUpOn(*_x);
    for (const Monitor &m : _x->monitors()) {
        if (m.name == _name)
            throw WebRtcError("another running program already shows a monitor for the TV on "
                              "this X screen");
    }
    _original = _x->screenSize();
    if (_original.isEmpty())
        throw WebRtcError("the X screen's size cannot be read");
    // To the right of everything the screen holds, at its top.
    _geometry = QRect(QPoint(_original.width(), 0), size);
    const QSize grown(_geometry.right() + 1, std::max(_original.height(), size.height()));
    const QSize largest = _x->largestScreen();
    if (grown.width() > largest.width() || grown.height() > largest.height()) {
        throw WebRtcError(QStringLiteral("the X screen cannot grow to %1×%2 for a monitor of "
                                         "%3×%4: the X server allows at most %5×%6")
                              .arg(grown.width())
                              .arg(grown.height())
                              .arg(size.width())
                              .arg(size.height())
                              .arg(largest.width())
                              .arg(largest.height())
                              .toStdString());
    }
    // Noted first: a crash between the two changes still leaves what is needed to undo them.
    _x->writeNote(_note, _original);
    auto error = _x->setScreenSize(grown);
    if (!error)
        error = _x->setMonitor(_name, _geometry);
    if (error) {
        _x->remove(_name, _note, _original);
        throw WebRtcError(QStringLiteral("the X server refused the monitor for the TV (X error %1)")
                              .arg(*error)
                              .toStdString());
    }
    // A window manager that builds its monitors from the outputs alone drops ours at once.
    const auto monitors = _x->monitors();
    const bool kept = std::any_of(monitors.begin(), monitors.end(), [this](const Monitor &m) {
        return m.name == _name && m.geometry == _geometry;
    });
    if (!kept) {
        _x->remove(_name, _note, _original);
        throw WebRtcError("this desktop does not keep a monitor that a program declares (it "
                          "builds its monitors from the video outputs alone)",
                          WebRtcError::Unavailable);
    }
    qCInfo(lcWebRtc) << "Made the TV monitor" << _geometry << "on the X screen, grown from"
                     << _original << "to" << grown;
}

X11VirtualMonitor::Shared::~Shared()
{
    std::lock_guard lock(_mutex);
    _x->remove(_name, _note, _original);
    qCInfo(lcWebRtc) << "Removed the TV monitor" << _geometry << "; the X screen is"
                     << _x->screenSize() << "again";
}

void X11VirtualMonitor::Shared::resize(QSize size)
{
    std::lock_guard lock(_mutex);
    if (size == _geometry.size())
        return;
    const QRect area(_geometry.topLeft(), size);
    // The screen grows where the monitor needs it, and shrinks back only with the monitor's
    // end: a capture that still reads the old area (while the new one takes over) must never
    // read beyond the screen, which Xlib answers by ending the process.
    const QSize screen = _x->screenSize().expandedTo(QSize(area.right() + 1, area.bottom() + 1));
    const QSize largest = _x->largestScreen();
    if (screen.width() > largest.width() || screen.height() > largest.height())
        throw WebRtcError("the X screen cannot grow that far");
    std::optional<int> error;
    if (screen != _x->screenSize())
        error = _x->setScreenSize(screen);
    // Declared anew: X servers refuse a monitor of a name that is in use rather than replace it.
    if (!error) {
        _x->check(xcb_randr_delete_monitor_checked(_x->c(), _x->root(), _name));
        error = _x->setMonitor(_name, area);
        if (error)
            _x->setMonitor(_name, _geometry);
    }
    if (error) {
        throw WebRtcError(
            QStringLiteral("the X server refused the TV monitor's new size (X error %1)")
                .arg(*error)
                .toStdString());
    }
    qCInfo(lcWebRtc) << "The TV monitor is now" << area;
    _geometry = area;
}

rtc::VirtualScreenSupport X11VirtualMonitor::support(const QByteArray &displayName)
{
    using Method = VirtualScreenSupport::Method;
    using Lack = VirtualScreenSupport::Lack;
    XConnection x(displayName);
    if (!x.ok())
        return {Method::None, Lack::NoDisplay};
    if (x.randrVersion() < 105)
        return {Method::None, Lack::NoMonitorExtension};
    // Mutter on X11 rebuilds its monitors from the outputs whenever the screen changes, and
    // drops a declared one.
    if (isGnome())
        return {Method::None, Lack::GnomeX11};
    const QSize screen = x.screenSize();
    const QSize largest = x.largestScreen();
    if (largest.width() < screen.width() + boundedSize({1, 1}).width())
        return {Method::None, Lack::ScreenCannotGrow};
    return {Method::X11, Lack::None};
}

std::unique_ptr<X11VirtualMonitor> X11VirtualMonitor::make(const QByteArray &displayName,
                                                           QSize size)
{
    std::lock_guard lock(registryMutex);
    std::shared_ptr<Shared> shared = registry[displayName].lock();
    if (shared) {
        shared->resize(size);
    } else {
        auto x = std::make_unique<XConnection>(displayName);
        if (!x->ok())
            throw WebRtcError("cannot open the X display");
        if (x->randrVersion() < 105)
            throw WebRtcError("the X server has no RandR 1.5 monitors", WebRtcError::Unavailable);
        shared = std::make_shared<Shared>(std::move(x), size);
        registry[displayName] = shared;
    }
    return std::unique_ptr<X11VirtualMonitor>(new X11VirtualMonitor(std::move(shared)));
}

bool X11VirtualMonitor::cleanUp(const QByteArray &displayName)
{
    std::lock_guard lock(registryMutex);
    if (registry[displayName].lock())
        return false; // ours, and in use
    XConnection x(displayName);
    return x.ok() && x.randrVersion() >= 105 && cleanUpOn(x);
}

X11VirtualMonitor::X11VirtualMonitor(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}

X11VirtualMonitor::~X11VirtualMonitor()
{
    // The last capture of the monitor removes it; the registry only ever held it weakly.
    std::lock_guard lock(registryMutex);
    _shared.reset();
}

QRect X11VirtualMonitor::geometry() const
{
    return _shared->geometry();
}

void X11VirtualMonitor::resize(QSize size)
{
    if (size == geometry().size())
        return;
    // Not while its capture runs: ximagesrc fixes its area when it starts, and swapping it for a
    // capture of the new area, with its frames still on their way, hung the X server or the
    // process on a loaded machine (ximagesrc frees a frame's shared memory through its display).
    // The next capture of the monitor (a resumed share, the next share) makes it at the size
    // asked then.
    throw WebRtcError("the TV's monitor keeps its size while it is shared");
}

} // namespace gstx
