// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <optional>
#include <utility>

// The head of one HTTP/1.x request: request line and header fields, nothing of the body.
struct HttpRequestHead
{
    // Heads larger than this are refused: no route of ours needs more than a few hundred bytes,
    // and browsers send a few kilobytes at most.
    static constexpr qsizetype maxSize = 16 * 1024;

    enum class Status { Incomplete, Complete, Malformed, TooLarge };
    struct ParseResult;

    QByteArray method;
    QByteArray target; // as sent: path and query
    QString path;      // the target's path, percent-decoding left to the router
    QUrlQuery query;   // URL-decoded parameters
    QList<std::pair<QByteArray, QByteArray>> headers;

    QByteArray header(QByteArrayView name) const; // first value, name compared case-blind

    // A URL query as sent (percent-encoded, '+' for space) made ready for decoded look-ups.
    static QUrlQuery formQuery(QString encodedQuery);

    // Looks at the bytes received so far. Incomplete until the blank line that ends the head.
    static ParseResult parse(QByteArrayView data);
};

struct HttpRequestHead::ParseResult
{
    Status status = Status::Incomplete;
    std::optional<HttpRequestHead> head;
    qsizetype length = 0; // bytes of the head, blank line included, when complete
};
