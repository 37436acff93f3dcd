// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/tile_list_model.h"

#include "ui/active_stream_tile.h"

int TileListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant TileListModel::data(const QModelIndex &index, int role) const
{
    // This also rejects rows outside 0 to rowCount()-1, so the at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto &[id, tile] = _tiles.at(index.row());
    switch (role) {
    case TileRole:
        return QVariant::fromValue(tile);
    case SenderIdRole:
    // Plain views get the sender id, the same value as SenderIdRole.
    case Qt::DisplayRole:
        return id;
    default:
        return {};
    }
}

QHash<int, QByteArray> TileListModel::roleNames() const
{
    // This replaces Qt's default names, so QML delegates see only "tile" and "senderId".
    return {{TileRole, "tile"}, {SenderIdRole, "senderId"}};
}

int TileListModel::_row(const QString &senderId) const
{
    // A linear search that returns the first match; insert never stores the same id twice.
    for (int row = 0; row < _tiles.size(); ++row)
        if (_tiles.at(row).first == senderId)
            return row;
    return -1;
}

ActiveStreamTile *TileListModel::tile(const QString &senderId) const
{
    const int row = _row(senderId);
    return row < 0 ? nullptr : _tiles.at(row).second;
}

ActiveStreamTile *TileListModel::tileAt(int row) const
{
    return row >= 0 && row < _tiles.size() ? _tiles.at(row).second : nullptr;
}

QStringList TileListModel::senderIds() const
{
    QStringList ids;
    for (const auto &entry : _tiles)
        ids << entry.first;
    return ids;
}

ActiveStreamTile *TileListModel::insert(const QString &senderId, ActiveStreamTile *tile, int row)
{
    const int present = _row(senderId);
    // An existing id keeps its row, so `row` is ignored. Only TileRole changes, and the count
    // stays the same.
    if (present >= 0) {
        ActiveStreamTile *old = std::exchange(_tiles[present].second, tile);
        const QModelIndex at = index(present);
        Q_EMIT dataChanged(at, at, {TileRole});
        return old;
    }
    // Any row outside 0 to size appends: with three tiles, row 5 or -1 gives row 3, and row 1 puts
    // the new tile in front of the second.
    const int end = row >= 0 && row <= int(_tiles.size()) ? row : int(_tiles.size());
    beginInsertRows({}, end, end);
    _tiles.insert(end, {senderId, tile});
    endInsertRows();
    Q_EMIT countChanged();
    return nullptr;
}

ActiveStreamTile *TileListModel::take(const QString &senderId)
{
    const int row = _row(senderId);
    if (row < 0)
        return nullptr;
    beginRemoveRows({}, row, row);
    ActiveStreamTile *tile = _tiles.takeAt(row).second;
    endRemoveRows();
    Q_EMIT countChanged();
    return tile;
}

QList<ActiveStreamTile *> TileListModel::takeAll()
{
    QList<ActiveStreamTile *> tiles;
    // Empty: no reset and no countChanged.
    if (_tiles.isEmpty())
        return tiles;
    // One reset instead of a removal for each row; views rebuild from the empty list.
    beginResetModel();
    for (const auto &entry : std::as_const(_tiles))
        tiles << entry.second;
    _tiles.clear();
    endResetModel();
    Q_EMIT countChanged();
    return tiles;
}
