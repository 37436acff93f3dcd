// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/storage/trust_store.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The rows of the trusted-devices dialog, read from the trust store when the dialog opens.
class TrustedDevicesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the receiver screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, TokenRole, SubtitleRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setDevices(const QList<TrustStore::TrustedDevice> &devices);
    // The stored token of a row; an empty text when the entry has none.
    QString token(int row) const;
    TrustStore::TrustedDevice device(int row) const;

    // "Cihaz" when the entry has no name; on one line and cut short (PeerText).
    static QString title(const TrustStore::TrustedDevice &device);
    // "Token: " and the token's first ten characters, then "...".
    static QString subtitle(const TrustStore::TrustedDevice &device);

Q_SIGNALS:
    void countChanged();

private:
    QList<TrustStore::TrustedDevice> _devices;
};
