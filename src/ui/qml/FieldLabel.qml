// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The caption above a text field (the field's own placeholder leaves once text is typed).
Label {
    color: "#8B949E"
    font.pixelSize: 12
    Layout.bottomMargin: -10
}
