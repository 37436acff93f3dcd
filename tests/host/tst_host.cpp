// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The glimmora program as the desktop sees it: one window titled "Glimmora", 1280 x 720 at
// (10, 10), exit code 0 when the window is closed and 1, with a message, when the UI cannot be
// made. Runs the real program on the test's X server, in a network namespace of its own so that
// its server's fixed port is free.
#include "core/webrtc/test_netns.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <xcb/xcb.h>

namespace {

// A window found by X11::find: its X id, used to send it the close message, and its geometry as
// the X server reports it, which the test compares with 1280 x 720 at (10, 10).
struct TopLevel
{
    xcb_window_t id = 0;
    QRect geometry;
};

// One connection to the X server named by DISPLAY, held for one test function and closed when the
// object goes; ok() is false when connecting failed.
class X11
{
public:
    X11() : _c(xcb_connect(nullptr, nullptr)) {}
    ~X11() { xcb_disconnect(_c); }
    bool ok() const { return !xcb_connection_has_error(_c); }

    xcb_atom_t atom(const char *name)
    {
        // only_if_exists is 0, so the atom is created if the server does not know it yet; with no
        // reply the result is XCB_ATOM_NONE.
        auto *reply = xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return a;
    }

    // The viewable top-level window with that title, if there is one.
    std::optional<TopLevel> find(const QByteArray &title)
    {
        // Only direct children of the first screen's root are looked at; a window put inside
        // another window is not among them.
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        auto *tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, root), nullptr);
        if (!tree)
            return std::nullopt;
        std::optional<TopLevel> found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        // The loop stops at the first match, since a found window makes the condition false.
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const xcb_window_t w = children[i];
            // The length is counted in 32-bit units, so up to 1024 bytes of WM_NAME are read; a
            // longer title would be cut and never match.
            auto *name = xcb_get_property_reply(
                _c, xcb_get_property(_c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            const QByteArray text =
                name ? QByteArray(static_cast<const char *>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name))
                     : QByteArray();
            free(name);
            auto *attributes =
                xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, w), nullptr);
            // A window whose attributes cannot be read counts as not viewable, like an unmapped
            // one, so a window that has gone is not found.
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (text != title || !viewable)
                continue;
            auto *geometry = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, w), nullptr);
            // A match whose geometry cannot be read leaves found empty, and the search goes on.
            if (geometry)
                found =
                    TopLevel{w, QRect(geometry->x, geometry->y, geometry->width, geometry->height)};
            free(geometry);
        }
        free(tree);
        return found;
    }

    // What a window manager's close button sends.
    void close(xcb_window_t window)
    {
        // Zero-initialised, so the fields not set below and the unused data words are zero.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With propagate 0 and no event mask, the event goes to the client that created the
        // window.
        xcb_send_event(_c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        // Flushed so the message is sent before the test starts waiting for the program to end.
        xcb_flush(_c);
    }

private:
    xcb_connection_t *_c;
};

} // namespace

class HostTest : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

    // The program gets config and data folders under the test's temporary directory, away from the
    // user's own, and the X11 platform, so its window shows on the test's X server.
    void prepare(QProcess &program, const QStringList &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_qs, home.path() + u"/config"_qs);
        env.insert(u"XDG_DATA_HOME"_qs, home.path() + u"/data"_qs);
        env.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        for (const QString &entry : extraEnvironment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        program.setProcessEnvironment(env);
    }

private Q_SLOTS:
    // Both tests are skipped, not failed, where namespaces cannot be made or DISPLAY is unset.
    void initTestCase()
    {
        const QString reason = netnsUnavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display (run under scripts/with-test-env.sh)");
    }

    void oneWindowThatClosesTheProgram()
    {
        X11 x;
        QVERIFY(x.ok());
        QProcess program;
        prepare(program);
        program.start(QStringLiteral(GLIMMORA_PROGRAM));
        QVERIFY(program.waitForStarted());
        std::optional<TopLevel> window;
        // Polls for up to 30 s; the assignment keeps the last result for the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT((window = x.find("Glimmora")).has_value(), 30000);
        QCOMPARE(window->geometry, QRect(10, 10, 1280, 720));

        x.close(window->id);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!x.find("Glimmora"));
    }

    void noWindowAndExitCodeOneWithoutAUi()
    {
        X11 x;
        QProcess program;
        // A style that does not exist: the UI cannot be created.
        prepare(program, {u"QT_QUICK_CONTROLS_STYLE=NoSuchStyle"_qs});
        program.start(QStringLiteral(GLIMMORA_PROGRAM));
        // No window is waited for: the program must end on its own within 30 s.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("Failed to create the user interface."));
        QVERIFY(!x.find("Glimmora"));
    }
};

int main(int argc, char **argv)
{
    // A non-negative code is returned as this process's exit code; a negative one lets the tests
    // run here.
    const int code = rerunInOwnNetns(argc, argv);
    if (code >= 0)
        return code;
    // A QCoreApplication is enough: the test shows nothing itself, it only runs a process and
    // talks to X through XCB.
    QCoreApplication app(argc, argv);
    HostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_host.moc"
