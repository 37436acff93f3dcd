// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/discovered_devices_model.h"

int DiscoveredDevicesModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows. Any valid parent gets zero, so views never look for
    // children below a card.
    return parent.isValid() ? 0 : int(_devices.size());
}

QVariant DiscoveredDevicesModel::data(const QModelIndex &index, int role) const
{
    // checkIndex turns away indexes from another model, rows out of range and indexes with a valid
    // parent, so the _devices.at below is only given a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DiscoveredDevice &device = _devices.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // DisplayRole falls through to the name, so a plain view with no custom roles still shows each
    // card's name.
    case NameRole:
        return device.name();
    case EndpointRole:
        return device.endpoint();
    case RoleRole:
        return device.role();
    case TrustedRole:
        // With no lookup set, every card reads untrusted. The lookup is asked on each read and
        // never cached, which is why refreshTrust only has to announce the role again.
        return _isTrusted && _isTrusted(device.endpoint());
    case SelectedRole:
        return device.endpoint() == _selectedEndpoint;
    default:
        return {};
    }
}

QHash<int, QByteArray> DiscoveredDevicesModel::roleNames() const
{
    return {{NameRole, "name"},
            {EndpointRole, "endpoint"},
            {RoleRole, "role"},
            {TrustedRole, "trusted"},
            {SelectedRole, "selected"}};
}

void DiscoveredDevicesModel::setDevices(const QList<DiscoveredDevice> &devices)
{
    // This is compared before the reset, since afterwards both lists are the same. For example,
    // three devices replaced by three others reset the rows but send no countChanged.
    const bool countChanges = devices.size() != _devices.size();
    beginResetModel();
    _devices = devices;
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}

void DiscoveredDevicesModel::setSelectedEndpoint(const QString &endpoint)
{
    if (endpoint == _selectedEndpoint)
        return;
    _selectedEndpoint = endpoint;
    _changedAll({SelectedRole});
}

void DiscoveredDevicesModel::setTrustLookup(TrustLookup lookup)
{
    _isTrusted = std::move(lookup);
    refreshTrust();
}

void DiscoveredDevicesModel::refreshTrust()
{
    _changedAll({TrustedRole});
}

void DiscoveredDevicesModel::_changedAll(const QList<int> &roles)
{
    if (_devices.isEmpty())
        return;
    // The early return above matters because index(0) on an empty model is invalid. The range
    // spans rows 0 to n-1, since the old and new selected cards may be anywhere.
    Q_EMIT dataChanged(index(0), index(int(_devices.size()) - 1), roles);
}
