// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The two roles, one tab each. Only the page on screen exists: leaving the receiver tab ends its
// server, coming back makes a new one.
Page {
    id: home
    objectName: "homeScreen"
    required property Item app
    property alias currentIndex: tabs.currentIndex
    Accessible.name: "Glimmora"

    function passFocusOn(page) {
        if (!page.activeFocus || Window.activeFocusItem !== page || !page.item)
            return
        const next = page.nextItemInFocusChain(true)
        for (let it = next ? next.parent : null; it; it = it.parent)
            if (it === page) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
    }

    background: Rectangle { color: app.pageColor }

    header: ToolBar {
        Material.background: app.surfaceColor
        height: titleRow.height + tabs.height
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                id: titleRow
                Layout.leftMargin: 16
                Layout.preferredHeight: 52
                spacing: 10
                Rectangle {
                    Accessible.ignored: true
                    width: 32; height: 32; radius: 8
                    color: Qt.rgba(0.09, 1, 1, 0.12)
                    Text {
                        anchors.centerIn: parent
                        text: "📡"
                        font.pixelSize: 18
                        color: app.cyanAccent
                    }
                }
                Label {
                    text: "Glimmora"
                    font.pixelSize: 18
                    font.bold: true
                    color: "white"
                }
            }
            TabBar {
                id: tabs
                objectName: "tabBar"
                Layout.fillWidth: true
                Material.accent: app.cyanAccent
                Material.background: app.surfaceColor
                currentIndex: pages.currentIndex
                Repeater {
                    model: [ { icon: "📺", text: qsTr("Alıcı (TV / Ekran)") },
                             { icon: "🖥️", text: qsTr("Gönderici (Ekran Paylaş)") } ]
                    TabButton {
                        required property var modelData
                        required property int index
                        text: modelData.icon + "  " + modelData.text
                        font.capitalization: Font.MixedCase // the texts as written
                        Material.foreground: tabs.currentIndex === index ? app.cyanAccent
                                                                         : "#8B949E"
                        Accessible.name: modelData.text
                        FocusRing {
                            radius: 4
                        }
                    }
                }
            }
        }
    }

    SwipeView {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        currentIndex: tabs.currentIndex
        clip: true

        Loader {
            objectName: "receiverPage"
            active: SwipeView.isCurrentItem
            // The swipe view gives the keyboard to its current page, which is no control: Tab
            // that lands here goes on to the page's first control instead of stopping on nothing.
            onActiveFocusChanged: home.passFocusOn(this)
            sourceComponent: ReceiverView { app: home.app }
        }
        Loader {
            objectName: "senderPage"
            active: SwipeView.isCurrentItem
            // The swipe view gives the keyboard to its current page, which is no control: Tab
            // that lands here goes on to the page's first control instead of stopping on nothing.
            onActiveFocusChanged: home.passFocusOn(this)
            sourceComponent: SenderView { app: home.app }
        }
    }
}
