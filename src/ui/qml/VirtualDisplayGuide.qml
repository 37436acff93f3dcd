// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// How to turn a TV or a tablet into a second monitor of its own, for each desktop system.
Dialog {
    id: guide
    objectName: "virtualDisplayGuide"
    required property Item app
    // The monitors as the selector lists them ({"label"} each): the guide names them alike.
    property var sources: []
    // The Linux steps for the desktop this runs on (or why it cannot, and what to do instead).
    property string linuxSteps: ""
    modal: true
    focus: true // the keyboard goes into it, and Escape closes it
    // The keyboard goes back to where it was (the button that opened it) when it closes, with
    // its focus ring if it wore one.
    property Item focusBefore: null
    property bool focusBeforeShown: false
    onAboutToShow: {
        focusBefore = parent ? parent.Window.activeFocusItem : null
        focusBeforeShown = focusBefore !== null && focusBefore.visualFocus === true
    }
    onClosed: {
        if (focusBefore)
            focusBefore.forceActiveFocus(focusBeforeShown ? Qt.TabFocusReason : Qt.OtherFocusReason)
        focusBefore = null
    }
    // The page behind dims to dark, as under every dialog of the dark theme.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    width: 480
    height: Math.min(implicitHeight, parent ? parent.height - 40 : implicitHeight)
    anchors.centerIn: parent
    padding: 20

    background: Rectangle { color: guide.app.surfaceColor; radius: 12 }

    header: RowLayout {
        spacing: 10
        Label {
            Layout.leftMargin: 20
            Layout.topMargin: 20
            text: "🖥"
            font.pixelSize: 20
            color: guide.app.cyanAccent
        }
        Label {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: qsTr("🖥️ 2. Monitör Yapma Rehberi")
            font.pixelSize: 18
            font.bold: true
            color: "white"
            wrapMode: Text.Wrap
        }
    }

    contentItem: ScrollView {
        implicitHeight: column.implicitHeight
        contentWidth: availableWidth
        clip: true
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: "#C9D1D9"
                text: qsTr("Televizyonu veya tableti ana ekranınızı aynalamak yerine tamamen bağımsız bir 2. monitör olarak kullanabilirsiniz:")
            }
            Label {
                visible: guide.sources.length > 0
                text: qsTr("Bu bilgisayarda bulunan ekranlar:")
                font.bold: true
                color: guide.app.cyanAccent
            }
            Repeater {
                model: guide.sources
                delegate: Label {
                    required property var modelData
                    objectName: "guideSource"
                    // The entry that makes a monitor is none yet.
                    visible: !modelData.virtual
                    Layout.fillWidth: true
                    text: "🖥  " + modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "#C9D1D9"
                    font.pixelSize: 13
                }
            }
            Label {
                text: qsTr("🪟 Windows 10 / 11:")
                font.bold: true
                color: guide.app.cyanAccent
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: "#C9D1D9"
                font.pixelSize: 13
                // One step a line, each translated on its own.
                text: [qsTr("1. Açık kaynaklı Virtual Display Driver (IddCx VDD) ile sanal bir ekran açın (veya 2. fiziksel monitörünüzü bağlayın)."),
                       qsTr("2. Windows Ayarları -> Sistem -> Ekran -> \"Bu ekranları genişlet\" (Extend) seçeneğini seçin."),
                       qsTr("3. Glimmora üzerindeki \"Ekranları Yenile\" butonuna basın ve listeden \"Ekran 2\"yi seçin."),
                       qsTr("4. TV'ye yayını başlatın! Artık TV'niz bağımsız 2. ekranınızdır.")].join("\n")
            }
            Label {
                text: qsTr("🍎 macOS (Mac):")
                font.bold: true
                color: guide.app.cyanAccent
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: "#C9D1D9"
                font.pixelSize: 13
                text: [qsTr("1. Ücretsiz BetterDisplay veya FluffyDisplay uygulamasını açın ve \"Create Virtual Screen\" deyin (veya Mac'inize donanımsal bir Dummy HDMI fişi takın)."),
                       qsTr("2. macOS anında yeni bir genişletilmiş masaüstü oluşturacaktır."),
                       qsTr("3. Glimmora bu ekranı doğrudan algılayıp yukarıdaki listede \"Ekran 2\" olarak gösterir."),
                       qsTr("4. Ekran 2'yi seçip TV'ye yayını başlatın!")].join("\n")
            }
            Label {
                text: qsTr("🐧 Linux:")
                font.bold: true
                color: guide.app.cyanAccent
            }
            Label {
                objectName: "guideLinux"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: "#C9D1D9"
                font.pixelSize: 13
                text: guide.linuxSteps
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "guideClose"
            text: qsTr("Anladım")
            flat: true
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
