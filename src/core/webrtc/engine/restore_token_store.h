// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace rtc {

// Where the engine keeps a screen-capture grant between runs. A Wayland desktop's ScreenCast
// portal hands out a restore token with each grant; given back at the next share, the desktop
// may share the same monitor again without asking the user. The engine keeps no files of its
// own: the application hands it this store (EngineOptions::restoreTokens), backed by its own
// preferences.
class RestoreTokenStore
{
public:
    virtual ~RestoreTokenStore() = default;

    // The token of the last grant; empty when there is none, and the desktop then asks.
    virtual QString restoreToken() const = 0;
    // Keeps `token` for the next share; an empty token forgets the kept one (the desktop did not
    // keep the grant, and a stale token must not be offered again).
    virtual void setRestoreToken(const QString &token) = 0;
};

} // namespace rtc
