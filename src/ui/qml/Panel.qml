// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A framed panel of the sender screen with a small capitalised heading.
Rectangle {
    id: panel
    property string title
    property color frame: "#30363D"
    property color headingColor: "#8B949E"
    default property alias content: inner.data
    Layout.fillWidth: true
    implicitHeight: inner.implicitHeight + 28
    radius: 12
    color: "#161B22"
    border.color: frame
    ColumnLayout {
        id: inner
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10
        Label {
            visible: panel.title !== ""
            text: panel.title
            color: panel.headingColor
            font.pixelSize: 12
            font.bold: true
            font.letterSpacing: 1
        }
    }
}
