// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

// The figures of a benchmark as one aligned table: a title column, then one column per run,
// optionally under group headings that span several columns (a mode over its senders).
namespace bench {

class ResultTable
{
public:
    // A heading over `span` columns.
    struct Group
    {
        QString title;
        int span = 1;
    };

    void setGroups(std::vector<Group> groups) { _groups = std::move(groups); }
    void setColumns(QStringList titles) { _columns = std::move(titles); }
    // One row: its title and one cell per column (missing cells print as "-").
    void addRow(const QString &title, QStringList cells);

    void print(std::FILE *out = stdout) const;

private:
    std::vector<Group> _groups;
    QStringList _columns;
    std::vector<std::pair<QString, QStringList>> _rows;
};

// A figure with `decimals` places; "-" for NaN or a negative value (a figure that was not taken).
QString figure(double value, int decimals = 1);

} // namespace bench
