// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimmora

// The live panel's statistics of the outgoing stream: the bit rate aimed at and sent, frames,
// encoder, what the receiver reports (loss, round trip) and the "maintain-framerate" step.
Rectangle {
    id: panel
    objectName: "senderStatsPanel"
    // The sender screen's state (its connection while sharing).
    property QtObject sender
    property bool active: true
    property color surfaceColor: "#161B22"

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 28
    radius: 12
    color: surfaceColor
    border.color: "#30363D"

    StreamStatsModel {
        id: stats
        source: panel.sender
        active: panel.active && panel.visible
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
        Label {
            text: qsTr("YAYIN İSTATİSTİKLERİ")
            color: "#8B949E"
            font.pixelSize: 12
            font.bold: true
            font.letterSpacing: 1
        }
        Label {
            visible: stats.rows.length === 0
            text: qsTr("Bağlantı kuruluyor...")
            color: "#8B949E"
            font.pixelSize: 12
        }
        GridLayout {
            columns: 2
            columnSpacing: 16
            rowSpacing: 4
            Repeater {
                model: stats.rows
                delegate: Label {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    Layout.column: 0
                    text: modelData.label
                    color: "#8B949E"
                    font.pixelSize: 13
                }
            }
            Repeater {
                model: stats.rows
                delegate: Label {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    Layout.column: 1
                    text: modelData.value
                    color: "white"
                    font.pixelSize: 13
                    font.family: "monospace"
                }
            }
        }
    }
}
