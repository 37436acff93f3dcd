// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

// Scrolls `flickable` until `item`'s middle is in the middle of the window, as a user would, and
// waits until the item stays put inside the window: a page whose contents change (a field that
// goes away, a panel that grows or slides in) moves its items again after the first scroll, and a
// click computed from the first position lands elsewhere, even outside the window. False when the
// item never settled inside the window within `timeoutMs`.
inline bool revealInWindow(QQuickWindow *window, QQuickItem *flickable, QQuickItem *item,
                           int timeoutMs = 2000)
{
    auto *content = flickable->property("contentItem").value<QQuickItem *>();
    if (!content)
        return false;
    QRectF last;
    return QTest::qWaitFor(
        [&] {
            const qreal y = item->mapToItem(content, QPointF(0, item->height() / 2)).y();
            const qreal most = std::max<qreal>(
                0, flickable->property("contentHeight").toReal() - flickable->height());
            flickable->setProperty("contentY",
                                   std::clamp<qreal>(y - flickable->height() / 2, 0, most));
            const QRectF now = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const bool settled = now == last;
            last = now;
            return settled && QRectF(QPointF(0, 0), window->size()).contains(now.center());
        },
        timeoutMs);
}
