// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The senders that paired with this receiver, each removable.
Dialog {
    id: dialog
    objectName: "trustedDevicesDialog"
    required property Item app
    required property var receiver

    modal: true
    // Takes the keyboard while open: Tab goes through its remove buttons and Close, Escape closes.
    focus: true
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
    // A popup lives in the window's overlay: the theme is named here again.
    Material.theme: Material.Dark
    Material.accent: app.cyanAccent
    Material.background: app.surfaceColor
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.6) }
    title: qsTr("🔒 Güvenilen Cihazlar")
    anchors.centerIn: Overlay.overlay
    padding: 16
    contentWidth: 400

    contentItem: ColumnLayout {
        implicitWidth: 400
        Text {
            objectName: "emptyText"
            visible: dialog.receiver.trustedDevices.count === 0
            text: qsTr("Henüz kayıtlı güvenilen cihaz yok.")
            color: "#8B949E"
            font.pixelSize: 14
        }
        ListView {
            id: list
            objectName: "deviceList"
            visible: count > 0
            Layout.preferredWidth: 400
            Layout.preferredHeight: Math.min(contentHeight, 360)
            clip: true
            model: dialog.receiver.trustedDevices
            delegate: Item {
                id: row
                required property int index
                required property string name
                required property string subtitle
                width: ListView.view.width
                height: 60
                Accessible.role: Accessible.ListItem
                Accessible.name: row.name
                Accessible.description: row.subtitle
                // What a screen reader's "press" on the entry does: the keyboard goes to its remove
                // button (the entry itself has nothing else to do).
                Accessible.onPressAction: removeButton.forceActiveFocus(Qt.OtherFocusReason)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 4
                    spacing: 12
                    Text { text: "🛡️"; font.pixelSize: 20; Accessible.ignored: true }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        // Names and tokens came from the senders: shown as characters, never as markup.
                        Text {
                            objectName: "deviceName"
                            Layout.fillWidth: true
                            text: row.name
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 15
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.subtitle
                            textFormat: Text.PlainText
                            color: "#8B949E"
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                    }
                    IconButton {
                        id: removeButton
                        objectName: "deleteButton"
                        text: "🗑️"
                        tint: Qt.rgba(0.81, 0.4, 0.47, 0.35)
                        tip: qsTr("Kaldır")
                        //: Said by a screen reader: the button that removes the device %1.
                        Accessible.name: qsTr("Kaldır: %1").arg(row.name)
                        // Reached with Tab, the list follows (a long list scrolls to it).
                        onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(row.index, ListView.Contain)
                        onClicked: dialog.receiver.revokeTrustedDevice(row.index)
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    visible: row.index < list.count - 1
                    color: Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "closeButton"
            text: qsTr("Kapat")
            flat: true
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            FocusRing {
                radius: 4
            }
        }
    }
}
