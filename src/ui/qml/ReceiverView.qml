// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import Glimmora

// The receiver tab's page: the idle panel while nobody streams, the grid and its badge otherwise.
Item {
    id: view
    objectName: "receiverView"
    required property Item app
    property alias receiverState: receiver

    ReceiverViewState {
        id: receiver
    }

    IdlePanel {
        anchors.fill: parent
        visible: !receiver.streaming
        app: view.app
        receiver: receiver
        onTrustedDevicesRequested: {
            receiver.refreshTrustedDevices()
            dialog.open()
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: receiver.streaming
        color: "black"

        StreamGridView {
            anchors.fill: parent
            app: view.app
            tiles: receiver.tiles
        }

        // Said by a screen reader when it changes: a sender came, went or was lost.
        Rectangle {
            objectName: "badge"
            Accessible.role: Accessible.AlertMessage
            Accessible.name: receiver.badgeText
            x: 24; y: 24
            width: badgeRow.implicitWidth + 20
            height: 30
            radius: 15
            color: Qt.rgba(0, 0, 0, 0.7)
            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 8
                Rectangle {
                    width: 10; height: 10; radius: 5
                    color: view.app.activeColor
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "badgeText"
                    Accessible.ignored: true
                    text: receiver.badgeText
                    color: "white"
                    font.pixelSize: 13
                    font.bold: true
                }
            }
        }
    }

    TrustedDevicesDialog {
        id: dialog
        app: view.app
        receiver: receiver
    }
}
