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

} // namespace bench
