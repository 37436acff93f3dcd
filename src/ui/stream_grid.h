// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// The grid's rules, apart from its drawing: where each of up to four tiles goes, and the volume
// button's steps.
class StreamGrid : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int maxShown = 4;

    using QObject::QObject;

    // The cell of tile `index` (0-based) among `count` tiles, as a fraction of the page; an empty
    // rectangle for a tile that is not shown.
    Q_INVOKABLE static QRectF cell(int index, int count);
    // Below 1.0 gives 1.0, then 1.5, 2.0, 2.5; 2.5 and above (or not a number) wrap to 0.8.
    Q_INVOKABLE static double nextVolume(double volume);
};
