// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/restore_token_store.h"

#include <memory>

class PreferencesStore;

// The media engine's screen-capture grant, kept among the user's preferences: the application
// hands this to the engine at start-up, so the engine itself never touches storage.
class PreferencesRestoreTokenStore : public rtc::RestoreTokenStore
{
public:
    // The preference that keeps the restore token.
    static const QString key;

    // `store` null: the process's shared preferences, looked up at each use.
    explicit PreferencesRestoreTokenStore(std::shared_ptr<PreferencesStore> store = {});

    QString restoreToken() const override;
    // Written in the background; a failed write only means the desktop asks again next time.
    void setRestoreToken(const QString &token) override;

private:
    std::shared_ptr<PreferencesStore> _store() const;

    std::shared_ptr<PreferencesStore> _fixedStore;
};
