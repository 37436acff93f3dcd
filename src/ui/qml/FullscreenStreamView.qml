// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Glimmora

// One tile over the whole window content, with a control bar that hides itself when idle.
Rectangle {
    id: page
    objectName: "fullscreenView"
    required property Item app
    property alias tile: view.tile
    property alias viewState: view

    color: "black"
    focus: true
    Component.onCompleted: forceActiveFocus()
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Tam ekran: %1").arg(view.label)
    Accessible.description: qsTr("Esc: çık, M: sesi aç veya kapat, Boşluk: sığdır veya doldur, Tab: kontrol çubuğu")

    // Whether the keyboard is on one of the bar's controls (reached with Tab): the bar stays
    // shown meanwhile, so that the focus never sits on a hidden, disabled control.
    readonly property bool barHasFocus: {
        for (let it = Window.activeFocusItem; it; it = it.parent)
            if (it === bar)
                return true
        return false
    }

    FullscreenStreamViewState {
        id: view
        onCloseRequested: page.StackView.view.pop()
    }

    Keys.onPressed: (event) => {
        // Tab (or Backtab) from the page shows the bar and enters it at its first (last) control;
        // within the bar, the controls pass Tab along among themselves.
        if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) && !page.barHasFocus) {
            view.resetHideTimer()
            if (event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier))
                leaveButton.forceActiveFocus(Qt.TabFocusReason)
            else
                exitButton.forceActiveFocus(Qt.BacktabFocusReason)
            event.accepted = true
            return
        }
        event.accepted = view.keyPressed(event.key, event.isAutoRepeat)
    }

    VideoView {
        objectName: "fullscreenVideo"
        anchors.fill: parent
        renderer: view.renderer
        cover: view.cover
    }

    StatsOverlay {
        anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 24
        source: page.tile
        shown: page.app.statsShown
    }

    HoverHandler {
        cursorShape: view.controlsVisible ? Qt.ArrowCursor : Qt.BlankCursor
        onPointChanged: view.pointerMoved(point.position)
    }
    // Below the bar, so that a click on one of its controls is not also a tap on the page.
    Item {
        anchors.fill: parent
        TapHandler {
            onSingleTapped: {
                page.forceActiveFocus() // the keyboard leaves the bar, which may hide again
                view.pageTapped()
            }
            onDoubleTapped: view.toggleFitMode()
        }
    }

    // The page keeps the keyboard whatever is clicked on the bar: a control that took the focus
    // would take Space for itself, and would lose the focus to nobody when the hidden bar is
    // disabled, so that no key reached the page until the pointer moved. Only Tab puts the
    // keyboard on a control (Qt.TabFocus), and the bar stays while it is there.
    Rectangle {
        id: bar
        objectName: "controlBar"
        anchors.left: parent.left
        anchors.right: parent.right
        height: 76
        opacity: view.controlsVisible || page.barHasFocus ? 1 : 0
        enabled: view.controlsVisible || page.barHasFocus
        Behavior on opacity { NumberAnimation { duration: 250 } }
        // Dark down to below the controls' texts, so that they stay readable over a white picture.
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.85) }
            GradientStop { position: 0.7; color: Qt.rgba(0, 0, 0, 0.8) }
            GradientStop { position: 1.0; color: "transparent" }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 16
            spacing: 10

            IconButton {
                id: leaveButton
                objectName: "leaveButton"
                focusPolicy: Qt.TabFocus
                text: "←"
                tip: qsTr("Tam Ekrandan Çık (Esc)")
                onClicked: view.exitFullscreen()
            }
            Chip {
                icon: "📡"
                text: view.label
                bold: true
            }
            Chip {
                objectName: "fullscreenAudioChip"
                icon: view.audioWarning ? "🔇" : "🔊"
                text: view.audioStateText
                textColor: view.audioWarning ? page.app.warningColor : page.app.activeColor
            }
            Item { Layout.fillWidth: true }

            RowLayout {
                visible: view.hasAudio
                spacing: 8
                IconButton {
                    objectName: "fullscreenMuteButton"
                    focusPolicy: Qt.TabFocus
                    text: view.muted ? "🔇" : "🔊"
                    tint: view.muted ? Qt.rgba(0.81, 0.2, 0.25, 0.85) : Qt.rgba(0.09, 0.6, 0.65, 0.7)
                    tip: view.muted ? qsTr("Sesi Aç (M)") : qsTr("Sesi Kapat (M)")
                    onClicked: view.muteClicked()
                }
                Slider {
                    objectName: "volumeSlider"
                    focusPolicy: Qt.TabFocus
                    Layout.preferredWidth: 110
                    from: 0.0
                    to: 2.5
                    stepSize: 0
                    value: view.sliderValue
                    Material.accent: view.boosted ? page.app.warningColor : page.app.cyanAccent
                    Accessible.name: qsTr("Ses Seviyesi")
                    onMoved: view.sliderMoved(value)
                    FocusRing {
                        radius: 10
                    }
                }
                Text {
                    objectName: "percentText"
                    Accessible.ignored: true // the slider says its value
                    text: view.percentText
                    color: view.boosted ? page.app.warningColor : "white"
                    font.pixelSize: 14
                    font.bold: true
                }
                IconButton {
                    objectName: "boostChip"
                    focusPolicy: Qt.TabFocus
                    text: view.boostText
                    tint: view.boostHot ? Qt.rgba(1, 0.65, 0.15, 0.2) : Qt.rgba(1, 1, 1, 0.12)
                    textColor: view.boostHot ? page.app.warningColor : "white"
                    Accessible.name: view.boostHot ? qsTr("Normal ses seviyesine dön")
                                                   : qsTr("Sesi yükselt (Boost)")
                    onClicked: view.boostClicked()
                }
            }
            IconButton {
                objectName: "fitButton"
                focusPolicy: Qt.TabFocus
                text: (view.cover ? "▭  " : "▣  ") + view.fitText
                onClicked: view.toggleFitMode()
            }
            IconButton {
                id: exitButton
                objectName: "exitButton"
                focusPolicy: Qt.TabFocus
                text: "✕"
                tip: qsTr("Tam Ekrandan Çık (Esc)")
                onClicked: view.exitFullscreen()
            }
        }
    }
}
