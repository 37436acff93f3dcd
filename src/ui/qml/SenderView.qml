// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Glimmora

// The sender tab's page: the receivers heard on the LAN, the set-up form or the live controls,
// the status line and the millisecond clock. Everything it shows lives in SenderViewState.
Item {
    id: view
    objectName: "senderView"
    required property Item app
    property alias senderState: sender

    readonly property color textColor: "white"
    readonly property color dimColor: "#8B949E"
    readonly property color borderColor: "#30363D"
    readonly property color redColor: "#EF5350"
    // The stop button's fill, dark enough for its white text (4.98:1), and the red of the muted
    // switches' texts, light enough on their tinted fill (6:1).
    readonly property color stopColor: "#D32F2F"
    readonly property color redInk: "#FF8A80"
    // Texts that came from a peer are cut to this many characters before they are drawn.
    readonly property int peerTextLimit: 64

    // The mark in front of a selector entry: the entry that makes a monitor carries its own.
    function sourceGlyph(source) {
        return source.virtual ? "" : source.screen ? "🖥  " : "🗔  "
    }

    SenderViewState {
        id: sender
    }

    ScrollView {
        id: scroller
        objectName: "senderScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(560, scroller.availableWidth - 32)
            x: (scroller.availableWidth - width) / 2
            spacing: 16

            Item { Layout.preferredHeight: 8 }

            // 1. Title.
            RowLayout {
                spacing: 10
                Label { text: "🖥️"; font.pixelSize: 26; color: view.app.cyanAccent }
                Label {
                    text: qsTr("Ekran Paylaş (Gönderici)")
                    color: view.textColor
                    font.pixelSize: 22
                    font.bold: true
                }
            }

            // 2. The receivers heard on the LAN.
            ColumnLayout {
                objectName: "discoveredSection"
                visible: !sender.sharing
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("AĞDAKİ CİHAZLAR (OTOMATİK KEŞİF)")
                        color: view.dimColor
                        font.pixelSize: 12
                        font.bold: true
                        font.letterSpacing: 1
                    }
                    BusyIndicator {
                        implicitWidth: 18; implicitHeight: 18
                        padding: 0
                        running: visible
                        Material.accent: view.app.cyanAccent
                    }
                    Label { text: qsTr("Aranıyor..."); color: view.dimColor; font.pixelSize: 12 }
                }
                Rectangle {
                    visible: sender.devices.count === 0
                    Layout.fillWidth: true
                    implicitHeight: 56
                    radius: 10
                    color: "transparent"
                    border.color: view.borderColor
                    RowLayout {
                        anchors.centerIn: parent
                        width: parent.width - 24
                        spacing: 8
                        Label { text: "🔍"; color: view.dimColor }
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Aynı Wi-Fi ağında açık bir Glimmora alıcısı bekleniyor...")
                            color: view.dimColor
                            font.pixelSize: 13
                            elide: Text.ElideRight
                        }
                    }
                }
                ListView {
                    objectName: "deviceCards"
                    visible: sender.devices.count > 0
                    Layout.fillWidth: true
                    implicitHeight: 76
                    orientation: ListView.Horizontal
                    spacing: 10
                    clip: true
                    model: sender.devices
                    // One stop of the keyboard: the arrows go along the cards, Enter or Space picks
                    // the one the ring is on.
                    activeFocusOnTab: true
                    keyNavigationEnabled: true
                    Keys.onReturnPressed: sender.selectDevice(currentIndex)
                    Keys.onEnterPressed: sender.selectDevice(currentIndex)
                    Keys.onSpacePressed: sender.selectDevice(currentIndex)
                    // The ring starts on the first card (a list filled after it was made has none).
                    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
                    Accessible.role: Accessible.List
                    Accessible.name: qsTr("AĞDAKİ CİHAZLAR (OTOMATİK KEŞİF)")
                    delegate: AbstractButton {
                        id: card
                        required property int index
                        required property string name
                        required property string endpoint
                        required property string role
                        required property bool trusted
                        required property bool selected
                        objectName: "deviceCard_" + index
                        width: Math.max(180, cardRow.implicitWidth + 28)
                        height: 72
                        hoverEnabled: true
                        focusPolicy: Qt.NoFocus // the list takes the keyboard, not each card
                        Accessible.name: card.name.substring(0, view.peerTextLimit) + ", "
                                         + card.endpoint.substring(0, view.peerTextLimit)
                        Accessible.description: card.trusted ? qsTr("Kayıtlı Güvenilen Cihaz (PIN Gerekmez)") : ""
                        onClicked: sender.selectDevice(index)
                        FocusRing {
                            gap: 0 // the list clips what lies outside a card
                            radius: 12
                            shown: card.ListView.isCurrentItem && card.ListView.view.activeFocus
                        }
                        contentItem: RowLayout {
                            id: cardRow
                            spacing: 10
                            Label {
                                text: card.role === "receiver" ? "📺" : "📱"
                                font.pixelSize: 24
                                color: card.selected ? view.app.cyanAccent : view.textColor
                            }
                            ColumnLayout {
                                spacing: 2
                                RowLayout {
                                    spacing: 4
                                    // Heard from the LAN, unauthenticated: shown as characters,
                                    // never as markup, and kept short.
                                    Label {
                                        objectName: "cardName"
                                        text: card.name.substring(0, view.peerTextLimit)
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        Layout.maximumWidth: 220
                                        color: card.selected ? view.app.cyanAccent : view.textColor
                                        font.pixelSize: 14
                                        font.bold: true
                                    }
                                    Label {
                                        visible: card.trusted
                                        text: "✔"
                                        color: view.app.activeColor
                                        font.pixelSize: 13
                                    }
                                }
                                Label {
                                    objectName: "cardEndpoint"
                                    text: card.endpoint.substring(0, view.peerTextLimit)
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    Layout.maximumWidth: 240
                                    color: view.dimColor
                                    font.pixelSize: 12
                                }
                            }
                        }
                        background: Rectangle {
                            radius: 12
                            color: card.selected ? Qt.rgba(0.09, 1, 1, 0.12)
                                                 : card.hovered ? "#1C2330" : view.app.surfaceColor
                            border.width: card.selected ? 2 : 1
                            border.color: card.selected ? view.app.cyanAccent
                                                        : card.trusted ? view.app.activeColor
                                                                       : view.borderColor
                        }
                    }
                }
            }

            // 3. The status line.
            Rectangle {
                objectName: "statusBox"
                visible: sender.status !== ""
                Layout.fillWidth: true
                implicitHeight: statusText.implicitHeight + 24
                radius: 10
                readonly property color tone: sender.reconnecting ? view.app.warningColor
                                              : sender.sharing ? view.app.activeColor
                                                               : view.app.cyanAccent
                color: Qt.rgba(tone.r, tone.g, tone.b, 0.1)
                border.color: tone
                Label {
                    id: statusText
                    objectName: "statusText"
                    // Said by a screen reader when it changes (paired, live, reconnecting, stopped):
                    // a label (the control sets that role itself) whose name changes.
                    Accessible.name: sender.status
                    anchors.fill: parent
                    anchors.margins: 12
                    text: sender.status
                    // It can carry an error reason as the receiver's server sent it.
                    textFormat: Text.PlainText
                    color: parent.tone
                    font.pixelSize: 14
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            // 4a. The set-up form.
            ColumnLayout {
                objectName: "setupForm"
                visible: !sender.sharing
                Layout.fillWidth: true
                spacing: 12

                FieldLabel { text: qsTr("Alıcı Adresi (IP:Port)") }
                TextField {
                    id: addressField
                    objectName: "addressField"
                    Layout.fillWidth: true
                    Accessible.name: qsTr("Alıcı Adresi (IP:Port)")
                    placeholderText: "192.168.1.100:8788"
                    placeholderTextColor: view.dimColor // Material's hint grey reads at 2.6:1
                    FocusRing {}
                    text: sender.address
                    leftPadding: 40
                    rightPadding: sender.trusted ? 40 : 12
                    Material.accent: view.app.cyanAccent
                    onTextEdited: sender.address = text
                    Label {
                        x: 12; anchors.verticalCenter: parent.verticalCenter
                        text: "📶"
                    }
                    Label {
                        id: verified
                        visible: sender.trusted
                        anchors.right: parent.right; anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "✔"
                        color: view.app.activeColor
                        font.pixelSize: 18
                        HoverHandler { id: verifiedHover }
                        ToolTip.visible: verifiedHover.hovered
                        ToolTip.text: qsTr("Kayıtlı Güvenilen Cihaz (PIN Gerekmez)")
                    }
                }
                FieldLabel { text: qsTr("Eşleşme PIN Kodu (6 Hane)"); visible: !sender.trusted }
                TextField {
                    objectName: "pinField"
                    visible: !sender.trusted
                    Accessible.name: qsTr("Eşleşme PIN Kodu (6 Hane)")
                    FocusRing {}
                    Layout.fillWidth: true
                    text: sender.pin
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly
                    font.letterSpacing: 8
                    font.pixelSize: 18
                    Material.accent: view.app.cyanAccent
                    onTextEdited: sender.pin = text
                }
                FieldLabel { text: qsTr("Cihaz Adı") }
                TextField {
                    objectName: "nameField"
                    Layout.fillWidth: true
                    Accessible.name: qsTr("Cihaz Adı")
                    FocusRing {}
                    text: sender.name
                    Material.accent: view.app.cyanAccent
                    onTextEdited: sender.name = text
                }

                // The monitor selector.
                Panel {
                    objectName: "sourceSelector"
                    color: view.app.surfaceColor
                    visible: sender.sources.length > 0
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Paylaşılacak Ekran / Monitör")
                            color: view.textColor
                            font.pixelSize: 14
                            font.bold: true
                        }
                        IconButton {
                            objectName: "refreshSources"
                            text: "🔄"
                            tip: qsTr("Ekranları Yenile")
                            tint: "transparent"
                            onClicked: sender.loadDesktopSources()
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "🖥"; color: view.dimColor }
                        ComboBox {
                            objectName: "sourceCombo"
                            Layout.fillWidth: true
                            // Its inner text is part of it, not a field of its own to a reader.
                            Component.onCompleted: contentItem.Accessible.ignored = true
                            FocusRing {}
                            model: sender.sources
                            textRole: "label"
                            valueRole: "id"
                            currentIndex: sender.selectedSourceIndex
                            displayText: currentIndex < 0 ? "" : view.sourceGlyph(sender.sources[currentIndex]) + currentText
                            Material.accent: view.app.cyanAccent
                            onActivated: index => sender.selectedSourceId = sender.sources[index].id
                            delegate: ItemDelegate {
                                required property var modelData
                                required property int index
                                width: ListView.view ? ListView.view.width : implicitWidth
                                text: view.sourceGlyph(modelData) + modelData.label
                                highlighted: index === sender.selectedSourceIndex
                            }
                        }
                    }
                    Rectangle {
                        objectName: "sourceHint"
                        readonly property bool multi: sender.monitorCount >= 2
                        // One monitor, and this desktop can make a second one for the TV.
                        readonly property bool offersVirtual: !multi && sender.virtualScreenId !== ""
                        Layout.fillWidth: true
                        implicitHeight: hintRow.implicitHeight + 20
                        radius: 10
                        color: multi ? Qt.rgba(0.4, 0.73, 0.42, 0.12) : Qt.rgba(1, 1, 1, 0.04)
                        border.color: multi ? view.app.activeColor : view.borderColor
                        RowLayout {
                            id: hintRow
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 10
                            Label {
                                text: parent.parent.multi ? "✅" : "❓"
                                font.pixelSize: 18
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label {
                                    objectName: "sourceHintTitle"
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    text: hintRow.parent.multi
                                          ? qsTr("Çoklu Ekran Aktif (%1 Monitör Bulundu)").arg(sender.monitorCount)
                                          : qsTr("TV veya Tableti 2. Monitör Yapma")
                                    color: hintRow.parent.multi ? view.app.activeColor : view.textColor
                                    font.pixelSize: 13
                                    font.bold: true
                                }
                                Label {
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    objectName: "sourceHintText"
                                    text: hintRow.parent.multi
                                          ? qsTr("Yukarıdaki menüden 2. ekranınızı seçip TV'ye aktarabilirsiniz")
                                          : hintRow.parent.offersVirtual
                                            ? qsTr("Glimmora bu masaüstünde TV için sanal bir 2. ekran açabilir")
                                            : qsTr("BetterDisplay veya Dummy HDMI ile bağımsız masaüstü oluşturma")
                                    color: view.dimColor
                                    font.pixelSize: 12
                                }
                            }
                            Button {
                                objectName: "useVirtualScreen"
                                visible: hintRow.parent.offersVirtual
                                         && sender.selectedSourceId !== sender.virtualScreenId
                                text: qsTr("Sanal Ekranı Seç")
                                flat: true
                                font.capitalization: Font.MixedCase
                                Material.foreground: view.app.cyanAccent
                                onClicked: sender.selectedSourceId = sender.virtualScreenId
                            }
                            Button {
                                objectName: "guideButton"
                                text: qsTr("Rehber")
                                FocusRing { radius: 4 }
                                flat: true
                                font.capitalization: Font.MixedCase
                                Material.foreground: view.app.cyanAccent
                                onClicked: guide.open()
                            }
                        }
                    }
                }

                Panel {
                    title: qsTr("SES SEÇENEKLERİ")
                    color: view.app.surfaceColor
                    SoundOption {
                        objectName: "systemAudioOption"
                        text: qsTr("Medya / Sistem Sesi")
                        subtitle: qsTr("Video, müzik ve oyun sesleri aktarılır")
                        accent: view.app.cyanAccent
                        checked: sender.shareSystemAudio
                        onFlipRequested: sender.shareSystemAudio = !sender.shareSystemAudio
                    }
                    SoundOption {
                        objectName: "microphoneOption"
                        text: qsTr("Mikrofon Sesi")
                        subtitle: qsTr("Kendi konuşmanız ve ortam sesi aktarılır")
                        accent: view.app.cyanAccent
                        checked: sender.shareMicrophone
                        onFlipRequested: sender.shareMicrophone = !sender.shareMicrophone
                    }
                }

                Panel {
                    title: qsTr("YAYIN MODU & SENKRONİZASYON")
                    color: view.app.surfaceColor
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        ModeTile {
                            objectName: "mode30"
                            accent: view.app.cyanAccent
                            glyph: "🎬"
                            text: qsTr("30 FPS")
                            subtitle: qsTr("Film / TV Senkron")
                            current: sender.fps === 30
                            onClicked: sender.fps = 30
                        }
                        ModeTile {
                            objectName: "mode60"
                            accent: view.app.cyanAccent
                            glyph: "🎮"
                            text: qsTr("60 FPS")
                            subtitle: qsTr("Oyun / Akıcı Hız")
                            current: sender.fps === 60
                            onClicked: sender.fps = 60
                        }
                    }
                }

                WideButton {
                    objectName: "startButton"
                    glyph: sender.trusted ? "⚡" : "▶"
                    text: sender.trusted ? qsTr("Tek Tıkla Yayını Başlat (PIN Yok)") : qsTr("Yayını Başlat")
                    fill: sender.trusted ? view.app.activeColor : view.app.cyanAccent
                    onClicked: sender.startSharing()
                }
            }

            // 4b. The live controls.
            ColumnLayout {
                objectName: "liveControls"
                visible: sender.sharing
                Layout.fillWidth: true
                spacing: 12
                Panel {
                    title: qsTr("CANLI SES KONTROLÜ")
                    color: view.app.surfaceColor
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        WideButton {
                            objectName: "mediaSwitch"
                            Layout.preferredWidth: 1
                            glyph: sender.systemAudioMuted ? "🔇" : "🔊"
                            text: sender.systemAudioMuted ? qsTr("Medya Kapalı") : qsTr("Medya Açık")
                            fill: sender.systemAudioMuted ? Qt.rgba(0.94, 0.33, 0.31, 0.2) : "#21262D"
                            ink: sender.systemAudioMuted ? view.redInk : view.textColor
                            onClicked: sender.toggleSystemAudio()
                        }
                        // Only while a microphone track is sent: without one it would switch
                        // nothing.
                        WideButton {
                            objectName: "micSwitch"
                            visible: sender.hasMicrophone
                            Layout.preferredWidth: 1
                            glyph: "🎤"
                            struck: sender.micMuted
                            text: sender.micMuted ? qsTr("Mic Kapalı") : qsTr("Mic Açık")
                            fill: sender.micMuted ? Qt.rgba(0.94, 0.33, 0.31, 0.2) : "#21262D"
                            ink: sender.micMuted ? view.redInk : view.textColor
                            onClicked: sender.toggleMicrophone()
                        }
                    }
                }
                // The monitor made for the TV: what it is, and where it sits.
                Rectangle {
                    objectName: "virtualScreenNote"
                    visible: sender.virtualScreenText !== ""
                    Layout.fillWidth: true
                    implicitHeight: virtualScreenLabel.implicitHeight + 20
                    radius: 10
                    color: Qt.rgba(0.4, 0.73, 0.42, 0.12)
                    border.color: view.app.activeColor
                    Label {
                        id: virtualScreenLabel
                        anchors.fill: parent
                        anchors.margins: 10
                        text: sender.virtualScreenText
                        color: view.textColor
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                }
                SenderStatsPanel { sender: sender; surfaceColor: view.app.surfaceColor }
                WideButton {
                    objectName: "stopButton"
                    glyph: "⏹"
                    text: qsTr("Yayını Durdur")
                    fill: view.stopColor
                    ink: "white"
                    onClicked: sender.stopSharing()
                }
            }

            // 5. The clock: part of the shared picture, so it can be read back on the receiver.
            Panel {
                color: view.app.surfaceColor
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Milisaniye Hassasiyetinde Saat (Gecikme Testi)")
                        color: view.dimColor
                        font.pixelSize: 12
                    }
                    Label {
                        objectName: "clockText"
                        Layout.alignment: Qt.AlignHCenter
                        text: sender.clockText
                        color: view.app.cyanAccent
                        font.family: "monospace"
                        font.pixelSize: 40
                        font.bold: true
                    }
                }
            }

            Item { Layout.preferredHeight: 16 }
        }
    }

    KeepFocusInView {
        flickable: scroller.contentItem
        content: column
    }

    VirtualDisplayGuide {
        id: guide
        app: view.app
        sources: sender.sources
        linuxSteps: sender.linuxGuide
        parent: Overlay.overlay
    }
}
