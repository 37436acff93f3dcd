// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/discovery/discovered_device.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <functional>

// The receivers heard on the LAN, as the sender screen's cards: each row knows whether it is the
// receiver named in the address field (selected) and whether a trust token is stored for it.
class DiscoveredDevicesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the sender screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        EndpointRole,
        RoleRole, // "receiver" or whatever else the beacon said
        TrustedRole,
        SelectedRole,
    };

    using TrustLookup = std::function<bool(const QString &endpoint)>;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the list as a whole, as the discovery service publishes it.
    void setDevices(const QList<DiscoveredDevice> &devices);
    const QList<DiscoveredDevice> &devices() const { return _devices; }
    // The address field's text, trimmed: the card with this endpoint is drawn selected.
    void setSelectedEndpoint(const QString &endpoint);
    void setTrustLookup(TrustLookup lookup);
    // Asks the trust store again for every card (after a token was saved or removed).
    void refreshTrust();

Q_SIGNALS:
    void countChanged();

private:
    void _changedAll(const QList<int> &roles);

    QList<DiscoveredDevice> _devices;
    QString _selectedEndpoint;
    TrustLookup _isTrusted;
};
