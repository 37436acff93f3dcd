// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/trusted_devices_model.h"

#include "ui/peer_text.h"

int TrustedDevicesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_devices.size());
}

QVariant TrustedDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &device = _devices.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return title(device);
    case TokenRole:
        // A device without a token gives an empty string.
        return device.value(u"token").value_or(QString());
    case SubtitleRole:
        return subtitle(device);
    default:
        return {};
    }
}

QHash<int, QByteArray> TrustedDevicesModel::roleNames() const
{
    return {{NameRole, "name"}, {TokenRole, "token"}, {SubtitleRole, "subtitle"}};
}

void TrustedDevicesModel::setDevices(const QList<TrustStore::TrustedDevice> &devices)
{
    // The size is compared before the list is replaced. The same number of different devices
    // causes only the reset, without countChanged.
    const bool countChanges = devices.size() != _devices.size();
    beginResetModel();
    _devices = devices;
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

QString TrustedDevicesModel::token(int row) const
{
    // An out-of-range row gives an empty string, the same as a device without a token.
    if (row < 0 || row >= _devices.size())
        return {};
    return _devices.at(row).value(u"token").value_or(QString());
}

QString TrustedDevicesModel::title(const TrustStore::TrustedDevice &device)
{
    // A device without a name falls back to the translated "Cihaz".
    return PeerText::shown(device.value(u"name").value_or(tr("Cihaz")));
}

QString TrustedDevicesModel::subtitle(const TrustStore::TrustedDevice &device)
{
    // A missing token counts as empty, and left(10) keeps at most ten characters: a shorter token
    // shows whole, with the dots still after it.
    const QString token = device.value(u"token").value_or(QString());
    //: A trusted device's line under its name: the first characters of its token.
    return tr("Token: %1...").arg(PeerText::shown(token.left(10)));
}

TrustStore::TrustedDevice TrustedDevicesModel::device(int row) const
{
    // An out-of-range row gives a default-constructed device rather than failing.
    return row >= 0 && row < _devices.size() ? _devices.at(row) : TrustStore::TrustedDevice{};
}
