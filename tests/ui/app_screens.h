// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The application's real window and QML for the accessibility tests, with both tabs usable: the
// receiver tab's server on loopback with a recording engine, and a second receiver (TLS, as the
// application's sender wants) that the sender tab pairs and shares with.

#include "core/protocol/signal_message.h"
#include "core/storage/preferences_store.h"
#include "core/webrtc/webrtc_manager.h"
#include "ui/active_stream_tile.h"
#include "ui/receiver_view_state.h"
#include "ui/sender_view_state.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <functional>
#include <memory>

// A test fixture for the real window: prepare writes the shared default settings of both tabs and
// starts the second receiver, then open shows the window. The engines are declared before window
// and otherReceiver, so those two are destroyed first, before the engines their settings point to.
class AppScreens
{
public:
    ScreenTestEngine receiverEngine;
    ScreenTestEngine senderEngine;
    // Bound in prepare; its port becomes the receiver's discovery target, so beacons go to a
    // socket the test owns.
    QUdpSocket beacons;
    // Holds the second receiver's TLS files and is removed with this object.
    QTemporaryDir receiverTls;
    std::unique_ptr<ReceiverViewState> otherReceiver; // the one the sender tab shares with
    std::unique_ptr<QQuickView> window;
    // When empty, shot() does nothing.
    QString shotDir = qEnvironmentVariable("GLIMMORA_SHOT_DIR");

    // Settings for both tabs and the other receiver; false (with the reason) when it did not start.
    bool prepare(QString *why)
    {
        // Test mode moves the standard paths to test locations, so the removal below clears test
        // preferences and leaves the user's alone.
        QStandardPaths::setTestModeEnabled(true);
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        // Port 0 lets the system pick a free port.
        if (!beacons.bind(QHostAddress::LocalHost, 0)) {
            *why = QStringLiteral("no UDP port for the beacons");
            return false;
        }
        auto &rs = ReceiverViewState::defaultSettings();
        // Port 0 lets the server choose; tests read the real port through server()->port().
        rs.server.port = 0;
        rs.server.address = QHostAddress(QHostAddress::LocalHost);
        rs.server.tls = false;
        rs.server.stunUrl.clear();
        rs.discovery.target = QHostAddress::LocalHost;
        rs.discovery.port = beacons.localPort();
        rs.engine = &receiverEngine;
        // A fixed address list, so what the receiver tab shows does not depend on the host's
        // interfaces.
        rs.localAddresses = [] { return QStringList{QStringLiteral("10.0.0.5")}; };

        senderEngine.desktopSources = {
            {u"screen:0"_qs, u"screen (1920×1080)"_qs, rtc::DesktopSource::Type::Screen},
            {u"screen:1"_qs, u"HDMI-1 (1920×1080)"_qs, rtc::DesktopSource::Type::Screen}};
        auto &ss = SenderViewState::defaultSettings();
        ss.engine = &senderEngine;
        ss.discovery.target = QHostAddress::LocalHost;
        ss.discovery.port = 0;

        // A copy of rs: loopback, port 0 and receiverEngine are kept, and only TLS is turned on.
        ReceiverViewState::Settings other = rs;
        other.server.tls = true;
        other.server.tlsDirectory = receiverTls.path();
        otherReceiver = std::make_unique<ReceiverViewState>(other);
        otherReceiver->start();
        // Up to 10 s for the second receiver to connect and show a PIN other than noPin;
        // endpoint() and the sender test depend on both.
        if (!QTest::qWaitFor(
                [&] {
                    return otherReceiver->isConnected() &&
                           otherReceiver->pin() != QLatin1String(ReceiverViewState::noPin);
                },
                10000)) {
            *why = QStringLiteral("the receiver to share with did not start");
            return false;
        }
        return true;
    }

    // Opens the window on the receiver tab, active, with its PIN shown.
    bool open(QSize size, QString *why)
    {
        window = openAppWindow(size, why);
        // A null window means it did not open.
        if (!window)
            return false;
        window->show();
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window.get())) {
            *why = QStringLiteral("the window never became active");
            return false;
        }
        if (!QTest::qWaitFor(
                [&] {
                    return receiver() &&
                           receiver()->pin() != QLatin1String(ReceiverViewState::noPin);
                },
                10000)) {
            *why = QStringLiteral("the receiver tab never showed a PIN");
            return false;
        }
        return true;
    }

    // Walks up the parent chain: an item counts as shown only when it and every ancestor are
    // visible with non-zero opacity.
    static bool shownOnScreen(QQuickItem *item)
    {
        for (QQuickItem *it = item; it; it = it->parentItem())
            if (!it->isVisible() || it->opacity() == 0)
                return false;
        return true;
    }
    // Depth-first, parents before children, so found keeps the order of the item tree and item()
    // takes the first match.
    static void collect(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted,
                        QList<QQuickItem *> &found)
    {
        if (wanted(root))
            found << root;
        for (QQuickItem *child : root->childItems())
            collect(child, wanted, found);
    }
    // Needs an open window, since it reads window's content item.
    QList<QQuickItem *> items(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(
            window->contentItem(),
            [&](QQuickItem *it) { return it->objectName() == name && shownOnScreen(it); }, found);
        return found;
    }
    QQuickItem *item(const QString &name) const
    {
        const auto found = items(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    ReceiverViewState *receiver() const
    {
        // findChild searches all descendants of the root object, not only its direct children.
        return window->rootObject()->findChild<ReceiverViewState *>();
    }
    SenderViewState *sender() const { return window->rootObject()->findChild<SenderViewState *>(); }
    QQuickItem *focused() const { return window->activeFocusItem(); }
    QString endpoint() const
    {
        // Points straight at the second receiver's port, not at the receiver tab.
        return u"127.0.0.1:"_qs + QString::number(otherReceiver->server()->port());
    }

    // Page and popup transitions over.
    bool settle()
    {
        // Waits while rootStack reports busy, with qWaitFor's default 5 s timeout; rootStack must
        // exist, since its item is used without a null check.
        if (!QTest::qWaitFor([&] { return !item(u"rootStack"_qs)->property("busy").toBool(); }))
            return false;
        QTest::qWait(350); // popups' and pages' opening animations
        return true;
    }

    // A sender streaming to the receiver tab, with a sound track.
    ActiveStreamTile *addTileWithSound(const QString &id)
    {
        // An offer from id, handled as if it came over the signalling channel, is what makes a
        // tile for that sender appear.
        receiver()->handleReceiverMessage(
            SignalMessage(
                QStringLiteral("offer"),
                {.from = id, .payload = glimmora::Json{{"sdp", "v=0 offer"}, {"type", "offer"}}})
                .toString());
        if (!QTest::qWaitFor([&] { return receiver()->tiles()->tile(id) != nullptr; }, 5000))
            return nullptr;
        ActiveStreamTile *tile = receiver()->tiles()->tile(id);
        // A stream with one audio track is set as the tile's source, which gives it a sound track.
        auto stream = receiverEngine.stream(id + u"-remote");
        (void)stream->addTrack(receiverEngine.track(id + u"-a", QStringLiteral("audio")));
        tile->renderer()->setSrcObject(stream);
        return tile;
    }
    bool removeAllTiles()
    {
        // A "left" message for each sender; true once the tile model is empty.
        for (const QString &id : receiver()->tiles()->senderIds())
            receiver()->handleReceiverMessage(
                SignalMessage(QStringLiteral("left"), {.from = id}).toString());
        return QTest::qWaitFor([&] { return receiver()->tiles()->rowCount() == 0; });
    }

    void shot(const QString &name) const
    {
        if (shotDir.isEmpty())
            return;
        // 100 ms for the last change to be drawn before the grab.
        QTest::qWait(100);
        window->grabWindow().save(shotDir + u'/' + name + u".png");
    }
};
