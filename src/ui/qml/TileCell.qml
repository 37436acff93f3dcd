// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Glimmora

// One sender in the grid: its picture with its name, sound state and buttons over it. The tile
// is one stop of the keyboard (Tab goes from tile to tile, not through each tile's buttons): on
// it, Enter opens it full screen, M mutes it, + and − change its volume, I shows its statistics.
Item {
    id: cell
    objectName: "tileCell"
    required property Item app
    property var streamTile
    // How far below the cell's top its name and sound chips start (the grid moves them down in
    // the cell that lies under the page's badge).
    property real chipsTop: 12

    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.focusable: true
    //: What a screen reader says for a tile: the sender, then its sound state.
    Accessible.name: streamTile ? qsTr("%1, %2").arg(streamTile.label).arg(streamTile.audioStateText)
                                : ""
    Accessible.description: streamTile && streamTile.hasAudio
                            ? qsTr("Enter: tam ekran, M: sesi aç veya kapat, + ve −: ses seviyesi, I: istatistikler")
                            : qsTr("Enter: tam ekran, I: istatistikler")
    Accessible.onPressAction: openFullscreen()

    function openFullscreen() {
        if (streamTile)
            app.openFullscreen(streamTile)
    }

    // The window's own shortcut I shows every tile's statistics: on a tile, I is the tile's.
    Keys.onShortcutOverride: (event) => { event.accepted = event.key === Qt.Key_I }
    Keys.onPressed: (event) => {
        const tile = cell.streamTile
        if (!tile)
            return
        const sound = tile.hasAudio
        switch (event.key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (!event.isAutoRepeat)
                cell.openFullscreen()
            break
        case Qt.Key_M:
            if (sound && !event.isAutoRepeat) // holding M toggles once
                tile.toggleMuteLater()
            break
        case Qt.Key_Plus:
        case Qt.Key_Equal: // + without Shift on most layouts
            if (sound)
                tile.nudgeVolume(1)
            break
        case Qt.Key_Minus:
            if (sound)
                tile.nudgeVolume(-1)
            break
        case Qt.Key_I:
            if (!event.isAutoRepeat)
                stats.flipped = !stats.flipped
            break
        default:
            return
        }
        event.accepted = true
    }

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: 4
        radius: 12
        color: "#05070A"
        border.color: Qt.rgba(1, 1, 1, 0.12)
        border.width: 1
        clip: true

        VideoView {
            objectName: "tileVideo"
            anchors.fill: parent
            anchors.margins: 1
            renderer: cell.streamTile ? cell.streamTile.renderer : null
        }
        // The sender's media stopped: its last picture is dimmed and says so, until the sender
        // comes back or the tile is removed.
        Rectangle {
            objectName: "pictureLost"
            anchors.fill: parent
            visible: cell.streamTile ? cell.streamTile.pictureLost : false
            color: Qt.rgba(0, 0, 0, 0.72)
            // Said by a screen reader as it happens: the name changes when the picture goes.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: visible ? pictureLostTitle.text + " " + pictureLostReason.text
                                       + (pictureReconnecting.visible ? " " + pictureReconnecting.text : "")
                                     : ""
            Column {
                anchors.centerIn: parent
                spacing: 6
                Text {
                    id: pictureLostTitle
                    objectName: "pictureLostTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: cell.streamTile && cell.streamTile.neverConnected
                          ? qsTr("⚠️ Bağlantı kurulamadı") : qsTr("⚠️ Görüntü kesildi")
                    color: cell.app.warningColor
                    font.pixelSize: 22
                    font.bold: true
                }
                Text {
                    id: pictureLostReason
                    objectName: "pictureLostReason"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // A small tile (four in a small window) wraps the longer reason.
                    width: Math.min(implicitWidth, cell.width - 32)
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    text: cell.streamTile && cell.streamTile.neverConnected
                          ? qsTr("Ağ, gönderen cihazla doğrudan bağlantıya (UDP) izin vermiyor olabilir.")
                          : qsTr("Gönderen cihazla bağlantı koptu.")
                    color: "#B0BEC5"
                    font.pixelSize: 14
                }
                // The slot is kept for the same sender a while: say that it is being waited for.
                // A sender whose link never stood gives up instead of trying again.
                Text {
                    id: pictureReconnecting
                    objectName: "pictureReconnecting"
                    visible: !(cell.streamTile && cell.streamTile.neverConnected)
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("🔄 Yeniden bağlanılıyor…")
                    color: cell.app.cyanAccent
                    font.pixelSize: 14
                }
            }
        }
        TapHandler {
            objectName: "tileTap"
            onDoubleTapped: cell.app.openFullscreen(cell.streamTile)
        }

        StatsOverlay {
            id: stats
            anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 12
            source: cell.streamTile
            shown: cell.app.statsShown
        }

        RowLayout {
            x: 12; y: cell.chipsTop
            spacing: 8
            Chip {
                objectName: "nameChip"
                // Leaves room for the sound chip and the buttons on the right in a small cell.
                maximumTextWidth: Math.min(280, card.width / 3)
                icon: "📡"
                text: cell.streamTile ? cell.streamTile.label : ""
                bold: true
            }
            Chip {
                objectName: "audioChip"
                icon: cell.streamTile && !cell.streamTile.audioWarning ? "🔊" : "🔇"
                text: cell.streamTile ? cell.streamTile.audioStateText : ""
                textColor: cell.streamTile && !cell.streamTile.audioWarning ? cell.app.activeColor
                                                                            : cell.app.warningColor
            }
        }

        RowLayout {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            IconButton {
                objectName: "volumeButton"
                visible: cell.streamTile && cell.streamTile.hasAudio
                //: A volume in percent; Turkish writes the sign first (%80).
                text: qsTr("%%1").arg(cell.streamTile ? cell.streamTile.volumePercent : 0)
                textColor: cell.streamTile && cell.streamTile.volume > 1.0 ? cell.app.warningColor
                                                                          : "white"
                tip: qsTr("Ses Seviyesi (Tıkla: Değiştir)")
                focusPolicy: Qt.NoFocus
                //: Said by a screen reader: %1 is the volume as the button shows it (%80).
                Accessible.name: qsTr("Ses seviyesi %1").arg(text)
                onClicked: cell.streamTile.stepVolume()
            }
            IconButton {
                objectName: "muteButton"
                visible: cell.streamTile && cell.streamTile.hasAudio
                readonly property bool muted: cell.streamTile && cell.streamTile.muted
                text: muted ? "🔇" : "🔊"
                tint: muted ? Qt.rgba(0.81, 0.2, 0.25, 0.85) : Qt.rgba(0.09, 0.6, 0.65, 0.7)
                tip: muted ? qsTr("Sesi Aç") : qsTr("Sesi Kapat")
                focusPolicy: Qt.NoFocus
                onClicked: cell.streamTile.toggleMuteLater()
            }
            IconButton {
                objectName: "statsButton"
                text: "i"
                tip: qsTr("İstatistikler (I)")
                focusPolicy: Qt.NoFocus
                onClicked: stats.flipped = !stats.flipped
            }
            IconButton {
                objectName: "fullscreenButton"
                text: "⤢"
                tip: qsTr("Tam Ekran Yap")
                focusPolicy: Qt.NoFocus
                onClicked: cell.openFullscreen()
            }
        }
    }

    FocusRing {
        target: card
        shown: cell.activeFocus
        gap: -2 // inside the cell: tiles touch each other and the window's edges
        radius: 12
    }
}
