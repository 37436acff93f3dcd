// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A sound source to share: the check square, a title and a subtitle, all one control. It never
// changes its own tick: `checked` is bound to the view model, and each user action (a click on
// the square or on the text, Space) asks once for the other value through `flipRequested`; the
// view model's answer is what is drawn.
CheckBox {
    id: option
    property string subtitle
    property color accent: "#18FFFF"
    property color textColor: "white"
    property color dimColor: "#8B949E"
    signal flipRequested()

    // Checkable, so that a screen reader meets a check box with its tick (a box that is not
    // checkable is a plain button to it); a click keeps the state it has (nextCheckState), and
    // the view model's answer comes through `checked`.
    checkable: true
    nextCheckState: function() { return checkState }
    Layout.fillWidth: true
    Material.accent: accent
    onClicked: flipRequested()
    Accessible.name: text
    Accessible.description: subtitle

    contentItem: Column {
        leftPadding: option.indicator ? option.indicator.width + option.spacing : 0
        spacing: 2
        Label {
            text: option.text
            color: option.textColor
            font.pixelSize: 14
            font.bold: true
        }
        Label {
            text: option.subtitle
            color: option.dimColor
            font.pixelSize: 12
        }
    }

    FocusRing {
        radius: 10
    }
}
