// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// The browser sender page served at "/" and "/view", with the receiver's settings filled in.
namespace BrowserPage {

// The page as sent on the wire (UTF-8). An empty stunUrl gives the page no ICE server at all;
// downloadBase is the root of the download site, the file names are appended to it.
QByteArray render(const QString &stunUrl, const QString &downloadBase);

} // namespace BrowserPage
