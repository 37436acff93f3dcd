// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "result_table.h"

#include <algorithm>
#include <cmath>

namespace bench {

QString figure(double value, int decimals)
{
    if (std::isnan(value) || value < 0)
        return QStringLiteral("-");
    return QString::number(value, 'f', decimals);
}

void ResultTable::addRow(const QString &title, QStringList cells)
{
    _rows.emplace_back(title, std::move(cells));
}

void ResultTable::print(std::FILE *out) const
{
    const qsizetype columns = _columns.size();
    qsizetype titleWidth = 0;
    std::vector<qsizetype> widths(size_t(columns), 1);
    for (qsizetype c = 0; c < columns; ++c)
        widths[size_t(c)] = _columns[c].size();
    for (const auto &[title, cells] : _rows) {
        titleWidth = std::max(titleWidth, title.size());
        for (qsizetype c = 0; c < std::min(columns, cells.size()); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], cells[c].size());
    }
    // A group heading wider than its columns widens the last of them.
    qsizetype first = 0;
    for (const Group &group : _groups) {
        const qsizetype last = std::min(columns, first + group.span) - 1;
        if (last < first)
            break;
        qsizetype width = 0;
        for (qsizetype c = first; c <= last; ++c)
            width += widths[size_t(c)] + 2;
        if (group.title.size() + 2 > width)
            widths[size_t(last)] += group.title.size() + 2 - width;
        first = last + 1;
    }
    titleWidth += 2;

    // A QString, not a QStringBuilder: the builder would keep a reference to the temporary.
    auto pad = [](const QString &text, qsizetype width) -> QString {
        return text + QString(std::max<qsizetype>(0, width - text.size()), QLatin1Char(' '));
    };
    if (!_groups.empty()) {
        QString line = pad(QString(), titleWidth);
        qsizetype c = 0;
        for (const Group &group : _groups) {
            qsizetype width = 0;
            for (int i = 0; i < group.span && c < columns; ++i, ++c)
                width += widths[size_t(c)] + 2;
            line += pad(group.title, width);
        }
        std::fprintf(out, "%s\n", qPrintable(line.trimmed().isEmpty() ? QString() : line));
    }
    QString header = pad(QString(), titleWidth);
    for (qsizetype c = 0; c < columns; ++c)
        header += pad(_columns[c], widths[size_t(c)] + 2);
    std::fprintf(out, "%s\n", qPrintable(header));
    for (const auto &[title, cells] : _rows) {
        QString line = pad(title, titleWidth);
        for (qsizetype c = 0; c < columns; ++c)
            line += pad(c < cells.size() ? cells[c] : QStringLiteral("-"), widths[size_t(c)] + 2);
        std::fprintf(out, "%s\n", qPrintable(line));
    }
    std::fflush(out);
}

} // namespace bench
