// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The application's keeper of the screen-capture grant: the media engine's restore token among
// the user's preferences, surviving a restart, and forgotten when the desktop did not keep it.
#include "core/storage/preferences_store.h"
#include "ui/preferences_restore_token_store.h"

#include <QTemporaryDir>
#include <QTest>

class RestoreTokenStoreTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("preferences.json")); }
    std::shared_ptr<PreferencesStore> open() const
    {
        auto store = std::make_shared<PreferencesStore>(file());
        store->load();
        return store;
    }

private Q_SLOTS:
    void keptAcrossRunsAndForgotten()
    {
        {
            PreferencesRestoreTokenStore tokens(open());
            QCOMPARE(tokens.restoreToken(), QString()); // nothing granted yet
            tokens.setRestoreToken(QStringLiteral("grant-1"));
        } // written before the store goes away
        auto store = open();
        QCOMPARE(store->value(PreferencesRestoreTokenStore::key).value_or(QString()),
                 QStringLiteral("grant-1"));
        PreferencesRestoreTokenStore tokens(store);
        QCOMPARE(tokens.restoreToken(), QStringLiteral("grant-1"));

        // A grant the desktop did not keep leaves no stale token to offer next time.
        tokens.setRestoreToken(QString());
        QVERIFY(store->flush());
        QVERIFY(!open()->value(PreferencesRestoreTokenStore::key));
        QCOMPARE(tokens.restoreToken(), QString());
    }

    // An unreadable preferences file gives no token (the desktop asks) and is left as it is.
    void unreadablePreferences()
    {
        QFile broken(file());
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not json");
        broken.close();
        PreferencesRestoreTokenStore tokens(open());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Screen cast restore token unreadable"_qs));
        QCOMPARE(tokens.restoreToken(), QString());
        tokens.setRestoreToken(QStringLiteral("grant-2"));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QCOMPARE(broken.readAll(), QByteArray("not json"));
    }
};

QTEST_GUILESS_MAIN(RestoreTokenStoreTest)
#include "tst_restore_token_store.moc"
