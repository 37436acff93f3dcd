// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/preferences_restore_token_store.h"

#include "core/storage/preferences_store.h"
#include "ui/ui_log.h"

const QString PreferencesRestoreTokenStore::key = QStringLiteral("mirabolt_screencast_restore_token");

PreferencesRestoreTokenStore::PreferencesRestoreTokenStore(std::shared_ptr<PreferencesStore> store)
    : _fixedStore(std::move(store))
{}

std::shared_ptr<PreferencesStore> PreferencesRestoreTokenStore::_store() const
{
    // With no fixed store, the shared one is looked up on each call rather than once at
    // construction.
    return _fixedStore ? _fixedStore : PreferencesStore::shared();
}

QString PreferencesRestoreTokenStore::restoreToken() const
{
    const auto store = _store();
    // An unloaded store yields an empty token, the same as none saved, after logging why.
    if (!store->isLoaded()) {
        qCWarning(lcUi) << "Screen cast restore token unreadable:" << store->errorString();
        return {};
    }
    return store->value(key).value_or(QString());
}

void PreferencesRestoreTokenStore::setRestoreToken(const QString &token)
{
    const auto store = _store();
    // An empty token removes the preference instead of storing an empty value, so restoreToken
    // then finds nothing and returns empty.
    if (token.isEmpty())
        store->remove(key);
    else
        store->setValue(key, token);
}
