// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/browser_page.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/glimmora/page/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A JavaScript string literal that cannot end the surrounding <script> element.
QByteArray scriptString(const QString &text)
{
    QByteArray literal = QByteArray::fromStdString(nlohmann::json(text.toStdString()).dump());
    return literal.replace("</", "<\\/");
}

QByteArray attributeText(QString text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")).toUtf8();
}

} // namespace

namespace BrowserPage {

QByteArray render(const QString &stunUrl, const QString &downloadBase)
{
    QString base = downloadBase;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QByteArray stun = scriptString(stunUrl);
    const QByteArray download = attributeText(base);
    // The page's pairing code and its curve library, built by scripts/bundle-page.mjs: inlined,
    // so that the page stays one document. The script checks that it cannot end the element.
    const QByteArray pairing = resource(QStringLiteral("pairing.bundle.js"));

    // One pass, so that a value can never be mistaken for a placeholder.
    const QByteArray page = resource(QStringLiteral("index.html"));
    QByteArray out;
    out.reserve(page.size() + pairing.size() + 8 * download.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype open = page.indexOf("{{", from);
        const qsizetype close = open < 0 ? -1 : page.indexOf("}}", open);
        if (close < 0)
            break;
        const QByteArrayView name = QByteArrayView(page).sliced(open + 2, close - open - 2);
        out += QByteArrayView(page).sliced(from, open - from);
        if (name == "STUN_URL_JSON")
            out += stun;
        else if (name == "DOWNLOAD_BASE")
            out += download;
        else if (name == "PAIRING_SCRIPT")
            out += pairing;
        else
            out += QByteArrayView(page).sliced(open, close + 2 - open);
        from = close + 2;
    }
    out += QByteArrayView(page).sliced(from);
    return out;
}

} // namespace BrowserPage
