// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A full-width button with an icon and a text. A struck icon gets a stroke across it (colour
// emoji cannot be recoloured or crossed out as text).
AbstractButton {
    id: wide
    property string glyph
    property bool struck: false
    property color fill: "#18FFFF"
    property color ink: "black"
    Layout.fillWidth: true
    implicitHeight: 52
    hoverEnabled: true
    contentItem: Item {
        implicitWidth: wideRow.implicitWidth
        implicitHeight: wideRow.implicitHeight
        Row {
            id: wideRow
            anchors.centerIn: parent
            spacing: 10
            Label {
                Accessible.ignored: true
                text: wide.glyph
                color: wide.ink
                font.pixelSize: 16
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    visible: wide.struck
                    anchors.centerIn: parent
                    width: parent.width * 1.3
                    height: 2.5
                    radius: 1
                    rotation: 45
                    color: wide.ink
                }
            }
            Label {
                Accessible.ignored: true
                text: wide.text
                color: wide.ink
                font.pixelSize: 16
                font.bold: true
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        radius: 12
        color: wide.hovered ? Qt.lighter(wide.fill, 1.15) : wide.fill
    }
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        radius: 15
    }
}
