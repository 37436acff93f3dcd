// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What the receiver shows while nobody streams: where to connect, and the PIN.
Flickable {
    id: panel
    required property Item app
    required property var receiver
    signal trustedDevicesRequested()

    contentWidth: width
    contentHeight: Math.max(card.height + 48, height)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    KeepFocusInView {
        flickable: panel
        content: card
    }

    Rectangle {
        id: card
        objectName: "idleCard"
        width: Math.min(550, panel.width - 32)
        implicitHeight: column.implicitHeight + 64
        height: implicitHeight
        x: (panel.contentWidth - width) / 2
        y: (panel.contentHeight - height) / 2
        radius: 20
        color: panel.app.surfaceColor
        border.color: Qt.rgba(1, 1, 1, 0.08)

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 32
            spacing: 16

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "📺"
                font.pixelSize: 64
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Bu Ekran Alıcı Olarak Hazır")
                color: "white"
                font.pixelSize: 26
                font.bold: true
            }
            Text {
                // Ready for pairing, but unable to show a stream: the missing media pieces.
                objectName: "mediaEngineErrorText"
                Layout.fillWidth: true
                visible: panel.receiver.mediaEngineError !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: panel.receiver.mediaEngineError
                color: panel.app.errorColor
                font.pixelSize: 14
                font.bold: true
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Gönderen cihazlar ağda bu ekranı otomatik görebilir veya adresi girebilir:")
                color: "#8B949E"
                font.pixelSize: 14
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: addressRow.implicitWidth + 32
                implicitHeight: 44
                radius: 10
                color: Qt.rgba(0.09, 1, 1, 0.08)
                border.color: Qt.rgba(0.09, 1, 1, 0.3)
                RowLayout {
                    id: addressRow
                    anchors.centerIn: parent
                    spacing: 10
                    Text { text: "📶"; font.pixelSize: 18; Accessible.ignored: true }
                    Text {
                        objectName: "addressText"
                        text: panel.receiver.addressText
                        textFormat: Text.PlainText
                        color: panel.app.cyanAccent
                        font.pixelSize: 18
                        font.bold: true
                    }
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: qsTr("EŞLEŞME KODU")
                color: "#8B949E"
                font.pixelSize: 12
                font.letterSpacing: 3
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: pinText.implicitWidth + 48
                implicitHeight: pinText.implicitHeight + 24
                radius: 14
                color: Qt.rgba(0, 0, 0, 0.35)
                border.color: Qt.rgba(1, 1, 1, 0.1)
                Text {
                    id: pinText
                    objectName: "pinText"
                    anchors.centerIn: parent
                    // Read digit by digit (a screen reader would say "123456" as one number),
                    // and said again when a new code replaces it.
                    Accessible.role: Accessible.StaticText
                    //: Said by a screen reader: the pairing code, its digits apart (1 2 3 4 5 6).
                    Accessible.name: qsTr("PIN: %1").arg(panel.receiver.pin.split("").join(" "))
                    text: panel.receiver.pin
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 38
                    font.weight: Font.Black
                    font.letterSpacing: 10
                }
            }
            Text {
                objectName: "errorText"
                Layout.fillWidth: true
                visible: panel.receiver.errorString !== ""
                Accessible.role: Accessible.AlertMessage
                Accessible.name: panel.receiver.errorString
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: panel.receiver.errorString
                textFormat: Text.PlainText
                color: panel.app.errorColor
                font.pixelSize: 14
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                Button {
                    objectName: "regenButton"
                    text: qsTr("🔄  Yeni Kod Üret")
                    font.capitalization: Font.MixedCase
                    highlighted: true
                    // Black on the cyan accent, as everywhere the accent is a background.
                    contentItem: Text {
                        text: parent.text
                        font: parent.font
                        color: "black"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: panel.receiver.regeneratePin()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    FocusRing {
                        radius: 8
                    }
                }
                Button {
                    objectName: "trustedButton"
                    text: qsTr("🛡️  Güvenilen Cihazlar")
                    font.capitalization: Font.MixedCase
                    onClicked: panel.trustedDevicesRequested()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    FocusRing {
                        radius: 8
                    }
                }
            }
        }
    }
}
