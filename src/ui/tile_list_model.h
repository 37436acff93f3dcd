// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

class ActiveStreamTile;

// The receiver's tiles by sender id, in the order their offers were answered. Storing a tile
// under an id already present replaces it in place, so it keeps its grid position.
class TileListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the receiver screen")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { TileRole = Qt::UserRole + 1, SenderIdRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    ActiveStreamTile *tile(const QString &senderId) const;
    Q_INVOKABLE ActiveStreamTile *tileAt(int row) const;
    QStringList senderIds() const;
    // Stores the tile; returns the one it replaced (now the caller's), or null. A new sender's
    // tile goes to `row` when that is a place in the list, else at the end.
    ActiveStreamTile *insert(const QString &senderId, ActiveStreamTile *tile, int row = -1);
    // Removes the sender's tile and hands it to the caller; null when there is none.
    ActiveStreamTile *take(const QString &senderId);
    // Empties the model and hands every tile to the caller, in order.
    QList<ActiveStreamTile *> takeAll();

Q_SIGNALS:
    void countChanged();

private:
    int _row(const QString &senderId) const;

    QList<std::pair<QString, ActiveStreamTile *>> _tiles;
};
