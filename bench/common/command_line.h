// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCommandLineParser>
#include <QString>

namespace bench {

// A "--name value" option with a default, added to the parser, and returned for reading it back.
inline QCommandLineOption addValueOption(QCommandLineParser &parser, const char *name,
                                         const char *help, const QString &fallback)
{
    QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(help),
                              QStringLiteral("value"), fallback);
    parser.addOption(option);
    return option;
}

// A benchmark's command line: --help, and "--name value" options with defaults.
class CommandLine : public QCommandLineParser
{
public:
    CommandLine() { addHelpOption(); }
    QCommandLineOption option(const char *name, const char *help, const QString &fallback)
    {
        return addValueOption(*this, name, help, fallback);
    }
    QCommandLineOption option(const char *name, const char *help, const char *fallback)
    {
        return option(name, help, QString::fromLatin1(fallback));
    }
};

} // namespace bench
