// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The trust store over the real per-user preferences file (in Qt's test location).// The trust
// store over the real per-user preferences file (in Qt's test location).

#include "core/protocol/json.h"
#include "core/storage/preferences_store.h"
#include "core/storage/trust_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using glimmora::Json;

using namespace Qt::StringLiterals;

namespace {

const QString kEndpoint = u"10.0.0.5:8788"_s;
// The preferences key whose value is the text of a JSON object that maps each endpoint to its
// token or trust entry.
const QString kTokensKey = QString::fromLatin1(TrustStore::senderTokensKey);
// The preferences key whose value is the text of a JSON array of paired sender entries.
const QString kSendersKey = QString::fromLatin1(TrustStore::trustedSendersKey);
// Stands for a key that holds no value at all.
const QString kAbsent = u"<absent>"_s;

// tzset is called after changing TZ so that the C library's local-time conversions use the new
// zone at once. cleanup sets it back to UTC so that a zone set by one row does not carry into
// later tests.
void setTimeZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

// Gives the permission bits, including setuid, setgid and sticky through the 07777 mask, or -1
// when stat fails. For example, a file readable and writable by its owner only gives 0600.
int fileMode(const QString &path)
{
    // Zero-initialised so that no field is left indeterminate if stat fails.
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

// Every test starts from no preferences file and a freshly opened TrustStore that shares the
// process-wide PreferencesStore, which prefs also holds for raw reads and writes.
class TestTrustStore : public QObject
{
    Q_OBJECT

private:
    // Created once for the whole run and removed when the test object goes away; it becomes HOME
    // in initTestCase.
    QTemporaryDir home;
    // The same shared instance that TrustStore writes through, so tests can plant or inspect raw
    // stored text beside it.
    std::shared_ptr<PreferencesStore> prefs;
    std::unique_ptr<TrustStore> store;

    // kAbsent removes the key; any other text is stored as is, even text that is not JSON, so data
    // rows can feed malformed contents to the store.
    void put(const QString &key, const QString &stored)
    {
        if (stored == kAbsent)
            prefs->remove(key);
        else
            prefs->setValue(key, stored);
    }
    // Maps a missing key to kAbsent so that comparisons tell a removed key apart from an empty
    // value.
    QString stored(const QString &key) const { return prefs->value(key).value_or(kAbsent); }

    // The stored list with the "pairedAt" of `token`'s entry checked for its form and masked.
    QString storedSendersMasking(const QString &token) const
    {
        // Anything that does not parse as an array, including unparsable text, is returned raw and
        // compared literally.
        const QByteArray text = stored(kSendersKey).toUtf8();
        // The trailing false asks for no exception on bad input, so unparsable text simply fails
        // the is_array check.
        Json list = Json::parse(text.begin(), text.end(), nullptr, false);
        if (!list.is_array())
            return QString::fromUtf8(text);
        // Static so that it is compiled once. It accepts seconds with three or six fractional
        // digits, the two forms checked in pairedAtIsLocalTime.
        static const QRegularExpression form(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"_s);
        // Only the entry with the given token is masked; the others keep their stored pairedAt and
        // must match the expected text exactly.
        for (Json &entry : list)
            if (entry.is_object() && entry.value("token", "") == token.toStdString()) {
                const QString at = QString::fromStdString(entry.value("pairedAt", ""));
                // pairedAt is the time of the add, so it cannot be compared literally. A
                // well-formed value becomes "*", and a malformed one is kept after "BAD FORM: " so
                // that a failing comparison shows it.
                entry["pairedAt"] =
                    form.match(at).hasMatch() ? "*" : "BAD FORM: " + at.toStdString();
            }
        // Compact output, which is why the expected rows are written without spaces.
        return QString::fromStdString(list.dump());
    }

private Q_SLOTS:
    // HOME is replaced before test mode is enabled, and the check below confirms that the default
    // file really lies inside the temporary home.
    void initTestCase()
    {
        // A home of its own, so that parallel runs never share a preferences file.
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(PreferencesStore::defaultFilePath().startsWith(home.path()));
    }

    // Any shared store left by an earlier test is dropped and the file removed, so open() starts
    // with no file. prefs is taken only after open(), so it is the instance the store created or
    // reused.
    void init()
    {
        PreferencesStore::resetShared();
        QFile::remove(PreferencesStore::defaultFilePath());
        store = std::make_unique<TrustStore>();
        QVERIFY2(store->open(), qPrintable(store->errorString()));
        QVERIFY(store->isOpen());
        prefs = PreferencesStore::shared();
    }

    // Both holders are released before resetShared, so the shared store can go away and write what
    // is pending before the folder is deleted.
    void cleanup()
    {
        store.reset();
        prefs.reset();
        PreferencesStore::resetShared();
        QDir(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()).removeRecursively();
        setTimeZone("UTC");
    }

    // Each row starts from the raw text in `before`; kAbsent means the key holds nothing.
    void tokens_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("get");       // what getToken(kEndpoint) gives, kAbsent for none
        QTest::addColumn<QString>("afterSave"); // stored after saveToken(kEndpoint, "tok-new")
        QTest::addColumn<QString>("afterRemove"); // stored after removeToken(kEndpoint)

        // Whenever the stored text is not an object, a save replaces it with an object that holds
        // only the new token.
        const QString one = u"{\"10.0.0.5:8788\":\"tok-new\"}"_s;
        QTest::newRow("absent") << kAbsent << kAbsent << one << kAbsent;
        // Unparsable text yields no token, and removal leaves it untouched instead of rewriting
        // it.
        QTest::newRow("not JSON") << u"{oops"_s << kAbsent << one << u"{oops"_s;
        QTest::newRow("array") << u"[\"tok-x\"]"_s << kAbsent << one << u"[\"tok-x\"]"_s;
        QTest::newRow("JSON text") << u"\"tok-x\""_s << kAbsent << one << u"\"tok-x\""_s;
        QTest::newRow("empty object") << u"{}"_s << kAbsent << one << u"{}"_s;
        // Saving replaces the member in its place, keeping its neighbours and their order; removal
        // drops only that member.
        QTest::newRow("held, in the middle")
            << u"{\"a:1\":\"t1\",\"10.0.0.5:8788\":\"tok-old\",\"b:2\":\"t2\"}"_s << u"tok-old"_s
            << u"{\"a:1\":\"t1\",\"10.0.0.5:8788\":\"tok-new\",\"b:2\":\"t2\"}"_s
            << u"{\"a:1\":\"t1\",\"b:2\":\"t2\"}"_s;
        // Whitespace does not stop the read, but removal rewrites the object in compact form,
        // giving "{}".
        QTest::newRow("spaced out")
            << u"{ \"10.0.0.5:8788\" : \"tok-old\" }"_s << u"tok-old"_s << one << u"{}"_s;
        // A member that is not a string gives no token, yet removal still deletes it and rewrites
        // the object.
        QTest::newRow("member a number") << u"{\"10.0.0.5:8788\":5}"_s << kAbsent << one << u"{}"_s;
        QTest::newRow("member null") << u"{\"10.0.0.5:8788\":null}"_s << kAbsent << one << u"{}"_s;
        // Members of any type are kept in order, and a new endpoint is appended after them.
        QTest::newRow("others of other types carried along")
            << u"{\"x\":5,\"y\":{\"z\":[1]}}"_s << kAbsent
            << u"{\"x\":5,\"y\":{\"z\":[1]},\"10.0.0.5:8788\":\"tok-new\"}"_s
            << u"{\"x\":5,\"y\":{\"z\":[1]}}"_s;
        // Non-ASCII text is written back unescaped.
        QTest::newRow("non-ASCII kept as is")
            << u"{\"salon-tv:8788\":\"tök\"}"_s << kAbsent
            << u"{\"salon-tv:8788\":\"tök\",\"10.0.0.5:8788\":\"tok-new\"}"_s
            << u"{\"salon-tv:8788\":\"tök\"}"_s;
    }

    // The order is read, remove, restore, then save, so each step starts from the row's `before`.
    void tokens()
    {
        QFETCH(QString, before);
        QFETCH(QString, get);
        QFETCH(QString, afterSave);
        QFETCH(QString, afterRemove);

        put(kTokensKey, before);
        // A stored value that is not a string, or stored text that is not an object, gives no
        // token at all.
        QCOMPARE(store->getToken(kEndpoint).value_or(kAbsent), get);
        QCOMPARE(stored(kTokensKey), before); // reading never writes

        store->removeToken(kEndpoint);
        QCOMPARE(stored(kTokensKey), afterRemove);

        // The key is restored because removal may have rewritten it, and the save must start from
        // the original text.
        put(kTokensKey, before);
        store->saveToken(kEndpoint, u"tok-new"_s);
        QCOMPARE(stored(kTokensKey), afterSave);
        // Whatever the earlier content was, the saved token reads back at once.
        QCOMPARE(store->getToken(kEndpoint), u"tok-new"_s);
    }

    // A version-2 entry is an object in the endpoint's place; old string entries stay version 1.
    void receiverTrust_data()
    {
        QTest::addColumn<QString>("member"); // JSON of the endpoint's member
        QTest::addColumn<int>("version");    // 0: no entry
        QTest::addColumn<QString>("token");
        // 64 hex digits 'a' decode to 32 bytes of 0xaa, the fingerprint checked when version is 2.
        const QString fp = QString(64, u'a');
        QTest::newRow("old string entry") << u"\"tok-0123\""_s << 1 << u"tok-0123"_s;
        QTest::newRow("version 2")
            << u"{\"token\":\"tok2-ab\",\"version\":2,\"fingerprint\":\"%1\"}"_s.arg(fp) << 2
            << u"tok2-ab"_s;
        QTest::newRow("unknown members ignored")
            << u"{\"x\":1,\"token\":\"tok2-ab\",\"version\":2,\"fingerprint\":\"%1\"}"_s.arg(
                   fp)
            << 2 << u"tok2-ab"_s;
        // A version-2 object without a fingerprint gives neither a trust nor a token.
        QTest::newRow("no fingerprint")
            << u"{\"token\":\"tok2-ab\",\"version\":2}"_s << 0 << QString();
        // "abcd" decodes to two bytes, not 32, so the entry is rejected.
        QTest::newRow("short fingerprint")
            << u"{\"token\":\"tok2-ab\",\"version\":2,\"fingerprint\":\"abcd\"}"_s << 0
            << QString();
        // The version must be a JSON number; the text "2" is not accepted.
        QTest::newRow("version as text")
            << u"{\"token\":\"tok2-ab\",\"version\":\"2\",\"fingerprint\":\"%1\"}"_s.arg(fp)
            << 0 << QString();
        QTest::newRow("no token")
            << u"{\"version\":2,\"fingerprint\":\"%1\"}"_s.arg(fp) << 0 << QString();
    }

    // The endpoint's member follows "a:1", so the checks also show that a neighbour survives each
    // rewrite.
    void receiverTrust()
    {
        QFETCH(QString, member);
        QFETCH(int, version);
        QFETCH(QString, token);
        // The member is spliced in as raw JSON, not as a quoted string.
        put(kTokensKey, u"{\"a:1\":\"t1\",\"%1\":%2}"_s.arg(kEndpoint, member));
        const auto trust = store->getTrust(kEndpoint);
        // 0 stands for getTrust giving nothing.
        QCOMPARE(trust ? trust->version : 0, version);
        // getToken yields the token of either entry form, and nothing for a rejected entry.
        QCOMPARE(store->getToken(kEndpoint).value_or(QString()), token);
        if (version == 2)
            QCOMPARE(trust->fingerprint, QByteArray(32, '\xaa'));

        // Saved back in place, in the same form, beside the other entries.
        const ReceiverTrust v2{u"tok2-cd"_s, 2, QByteArray(32, '\x01')};
        // A version-2 trust is stored as an object with the fingerprint as hex, here 64 characters
        // of "01".
        store->saveTrust(kEndpoint, v2);
        QCOMPARE(store->getTrust(kEndpoint), std::optional<ReceiverTrust>(v2));
        QCOMPARE(stored(kTokensKey),
                 u"{\"a:1\":\"t1\",\"%1\":{\"token\":\"tok2-cd\",\"version\":2,"
                 "\"fingerprint\":\"%2\"}}"_s.arg(kEndpoint, QString(QByteArray(32, '\x01').toHex())));
        // A trust built from a token alone is written back in the old plain-string form, in the
        // same place.
        store->saveTrust(kEndpoint, ReceiverTrust{u"tok-1"_s});
        QCOMPARE(stored(kTokensKey), u"{\"a:1\":\"t1\",\"%1\":\"tok-1\"}"_s.arg(kEndpoint));
        store->removeToken(kEndpoint);
        // Removal works on either form.
        QVERIFY(!store->getTrust(kEndpoint));
    }

    void trustedDevices_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("readCount");       // entries getTrustedDevices() gives
        QTest::addColumn<QString>("afterAdd");    // after addTrustedDevice("tok-b", "Salon")
        QTest::addColumn<QString>("afterRevoke"); // after revokeTrustedDevice("tok-a")

        // Not touched by adding tok-b, so its pairedAt is compared literally.
        const QString a =
            u"{\"token\":\"tok-a\",\"name\":\"Ofis\",\"pairedAt\":\"2025-03-07T14:05:09.123\"}"_s;
        const QString bOld =
            u"{\"token\":\"tok-b\",\"name\":\"Eski\",\"pairedAt\":\"2024-01-01T00:00:00.000\"}"_s;
        // What the add writes; only its pairedAt is masked to "*".
        const QString b = u"{\"token\":\"tok-b\",\"name\":\"Salon\",\"pairedAt\":\"*\"}"_s;
        // Builds the compact array text that the masked dump is compared with.
        const auto list = [](const QStringList &items) -> QString {
            return u'[' + items.join(u',') + u']';
        };

        // With nothing readable, an add starts a new list holding only the added entry, and a
        // revoke writes an empty list.
        QTest::newRow("absent") << kAbsent << 0 << list({b}) << u"[]"_s;
        QTest::newRow("not JSON") << u"[{"_s << 0 << list({b}) << u"[]"_s;
        QTest::newRow("an object") << u"{\"token\":\"tok-a\"}"_s << 0 << list({b}) << u"[]"_s;
        QTest::newRow("empty") << u"[]"_s << 0 << list({b}) << u"[]"_s;
        QTest::newRow("one") << list({a}) << 1 << list({a, b}) << u"[]"_s;
        // The old tok-b entry is dropped and the new one appended after tok-a; revoking tok-a
        // leaves the old tok-b.
        QTest::newRow("re-added moves to the end")
            << list({bOld, a}) << 2 << list({a, b}) << list({bOld});
        // A revoke that matches nothing still writes the list, with the same text.
        QTest::newRow("revoking what is not there rewrites the same")
            << list({bOld}) << 1 << list({b}) << list({bOld});
        // A single entry with a non-text pairedAt makes the whole list unreadable: nothing is
        // read, and an add discards every entry.
        QTest::newRow("numeric pairedAt spoils the list")
            << list({u"{\"token\":\"tok-a\",\"name\":\"Ofis\",\"pairedAt\":5}"_s, bOld}) << 0
            << list({b}) << u"[]"_s;
        QTest::newRow("element not an object")
            << list({a, u"\"tok-c\""_s}) << 0 << list({b}) << u"[]"_s;
        // Extra string members are kept; an entry lacking pairedAt still counts.
        QTest::newRow("extra text member carried along")
            << list({u"{\"token\":\"tok-c\",\"name\":\"C\",\"note\":\"x\"}"_s}) << 1
            << list({u"{\"token\":\"tok-c\",\"name\":\"C\",\"note\":\"x\"}"_s, b})
            << list({u"{\"token\":\"tok-c\",\"name\":\"C\",\"note\":\"x\"}"_s});
        // An entry without a token is never matched by a revoke and is kept.
        QTest::newRow("entry without token stays")
            << list({u"{\"name\":\"C\"}"_s}) << 1 << list({u"{\"name\":\"C\"}"_s, b})
            << list({u"{\"name\":\"C\"}"_s});
    }

    // Read, revoke, restore, then add, each starting from `before`.
    void trustedDevices()
    {
        QFETCH(QString, before);
        QFETCH(int, readCount);
        QFETCH(QString, afterAdd);
        QFETCH(QString, afterRevoke);

        put(kSendersKey, before);
        QCOMPARE(store->getTrustedDevices().size(), readCount);
        // Reading leaves the stored text as it was.
        QCOMPARE(stored(kSendersKey), before);

        store->revokeTrustedDevice(u"tok-a"_s);
        QCOMPARE(stored(kSendersKey), afterRevoke);

        // Restored because the revoke may have rewritten the list.
        put(kSendersKey, before);
        store->addTrustedDevice(u"tok-b"_s, u"Salon"_s);
        QCOMPARE(storedSendersMasking(u"tok-b"_s), afterAdd);
    }

    // Entries come back in the order they were added, with members in written order: token, name,
    // then pairedAt.
    void trustedDevicesReadInStoredOrder()
    {
        store->addTrustedDevice(u"tok-a"_s, u"Ofis PC"_s);
        store->addTrustedDevice(u"tok-b"_s, u"Çalışma Odası"_s);
        const auto devices = store->getTrustedDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices[1].value(u"name"), u"Çalışma Odası"_s);
        QStringList keys;
        // members is iterated as key and value pairs in stored order.
        for (const auto &[k, v] : devices[0].members)
            keys << k;
        QCOMPARE(keys, (QStringList{u"token"_s, u"name"_s, u"pairedAt"_s}));
        QVERIFY(!devices[0].value(u"missing"));
    }

    // Three fractional digits are written when the microseconds are a whole number of
    // milliseconds, and six otherwise.
    void pairedAtIsLocalTime_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<qint64>("micros"); // since the epoch
        QTest::addColumn<QString>("expected");
        const qint64 t = 1741356309000000; // 2025-03-07 14:05:09 UTC
        QTest::newRow("milliseconds") << "UTC"_ba << t + 123000 << u"2025-03-07T14:05:09.123"_s;
        QTest::newRow("microseconds") << "UTC"_ba << t + 123456 << u"2025-03-07T14:05:09.123456"_s;
        // A whole second still has three digits, ".000".
        QTest::newRow("whole second") << "UTC"_ba << t << u"2025-03-07T14:05:09.000"_s;
        QTest::newRow("one microsecond") << "UTC"_ba << t + 1 << u"2025-03-07T14:05:09.000001"_s;
        // POSIX sign convention: UTC-3 is three hours east of Greenwich.
        QTest::newRow("three hours east") << "UTC-3"_ba << t + 5000 << u"2025-03-07T17:05:09.005"_s;
        // UTC-10 means ten hours east: 14:05:09 plus ten hours is 00:05:09 on the next day.
        QTest::newRow("across midnight") << "UTC-10"_ba << t << u"2025-03-08T00:05:09.000"_s;
        // -1500 µs comes out as 23:59:59.998500, so times before the epoch round down to the
        // earlier second instead of toward zero.
        QTest::newRow("before 1970")
            << "UTC"_ba << qint64(-1500) << u"1969-12-31T23:59:59.998500"_s;
    }

    void pairedAtIsLocalTime()
    {
        QFETCH(QByteArray, tz);
        QFETCH(qint64, micros);
        QFETCH(QString, expected);
        // The zone is set before converting, because localTimestamp works in local time.
        setTimeZone(tz.constData());
        const std::chrono::system_clock::time_point time{std::chrono::microseconds(micros)};
        QCOMPARE(TrustStore::localTimestamp(time), expected);
    }

    // A second TrustStore reuses the same shared PreferencesStore, so a change made through either
    // is seen at once by the other.
    void oneSharedStorePerProcess()
    {
        TrustStore other;
        QVERIFY(other.open());
        QCOMPARE(PreferencesStore::shared().get(), prefs.get());
        // Checked first, so that the later read shows the saved token rather than an earlier one.
        QVERIFY(!other.getToken(kEndpoint));
        store->saveToken(kEndpoint, u"tok-00000000000000aa"_s);
        QCOMPARE(other.getToken(kEndpoint), u"tok-00000000000000aa"_s);
        other.addTrustedDevice(u"tok-x"_s, u"X"_s);
        QCOMPARE(store->getTrustedDevices().size(), 1);
    }

    // The devices are kept from before the restart so they can be compared with what is reread,
    // pairedAt included.
    void survivesARestart()
    {
        store->saveToken(kEndpoint, u"tok-00000000000000aa"_s);
        store->addTrustedDevice(u"tok-x"_s, u"Ofis PC"_s);
        const auto devices = store->getTrustedDevices();
        // No flush: letting the last holder go writes what is still on its way.
        store.reset();
        prefs.reset();
        // With every holder gone and the shared store reset, `again` has to read from disk.
        PreferencesStore::resetShared();

        TrustStore again;
        QVERIFY(again.open());
        QCOMPARE(again.getToken(kEndpoint), u"tok-00000000000000aa"_s);
        QCOMPARE(again.getTrustedDevices(), devices);
    }

    void fileIsPrivate()
    {
        const QString path = PreferencesStore::defaultFilePath();
        // With umask 0, any restriction on the mode must come from the code itself.
        const mode_t old = ::umask(0); // the most permissive the user could have
        store->saveToken(kEndpoint, u"tok-00000000000000aa"_s);
        // Flushed while umask is still 0, since the write runs on another thread and could
        // otherwise happen after umask is restored.
        const bool saved = prefs->flush(); // the write happens on the writer's thread
        ::umask(old);
        // Checked only after umask is restored, because a failing QVERIFY returns early and would
        // leave umask at 0.
        QVERIFY(saved);
        QCOMPARE(fileMode(path), 0600);
        // The folder that holds the file is private to its owner, too.
        QCOMPARE(fileMode(QFileInfo(path).absolutePath()), 0700);

        // A file left readable by others (by hand, or by an older program) is made private by the
        // next write.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        // Confirms the loosened mode took effect, so the next check shows the write itself
        // restoring 0600.
        QCOMPARE(fileMode(path), 0644);
        store->removeToken(kEndpoint);
        QVERIFY(prefs->flush());
        QCOMPARE(fileMode(path), 0600);
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
                 QStringList{u"preferences.json"_s});
    }

    void writeFailureIsLoggedAndTheChangeKept()
    {
        // A folder where the file should be: nothing can be written there.
        const QString path = PreferencesStore::defaultFilePath();
        // A directory at the file's path makes every write fail.
        QVERIFY(QDir().mkpath(path));
        // Exactly one matching warning is expected for the failed writes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Cannot write the preferences: .*"_s));
        store->saveToken(kEndpoint, u"tok-00000000000000aa"_s);
        store->addTrustedDevice(u"tok-x"_s, u"X"_s);
        // flush reports the failure of the last write.
        QVERIFY(!prefs->flush());
        QVERIFY2(prefs->errorString().contains(u"preferences.json"_s),
                 qPrintable(prefs->errorString()));
        // The changes hold for this run all the same.
        QCOMPARE(store->getToken(kEndpoint), u"tok-00000000000000aa"_s);
        QCOMPARE(store->getTrustedDevices().size(), 1);

        // Once the disk takes writes again, the next change writes the earlier ones too.
        QVERIFY(QDir(path).removeRecursively());
        store->saveToken(u"other:8788"_s, u"t"_s);
        QVERIFY(prefs->flush());
        QVERIFY(prefs->errorString().isEmpty());
        // A separate store on the same path reads what is on disk, not what is in the shared
        // memory.
        PreferencesStore reread(path);
        QVERIFY(reread.load());
        QCOMPARE(reread.value(kTokensKey),
                 u"{\"10.0.0.5:8788\":\"tok-00000000000000aa\",\"other:8788\":\"t\"}"_s);
        QVERIFY(reread.value(kSendersKey));
    }

    // A device is added for every i divisible by 7, from 0 to 294, which makes 43. Revoking tok-0
    // leaves the 42 checked below.
    void manyQuickChangesEndWithTheLastState()
    {
        // Each change hands a whole new file to the writer while earlier ones may still be on
        // their way; whatever was coalesced or overtaken, the disk must end with the last one.
        for (int i = 0; i < 300; ++i) {
            store->saveToken(kEndpoint, u"tok-%1"_s.arg(i));
            if (i % 7 == 0)
                store->addTrustedDevice(u"tok-%1"_s.arg(i), u"N"_s);
            // Visible in memory at once, before any disk write completes.
            QCOMPARE(store->getToken(kEndpoint), u"tok-%1"_s.arg(i));
        }
        store->revokeTrustedDevice(u"tok-0"_s);
        const auto devices = store->getTrustedDevices();
        QVERIFY(prefs->flush());

        PreferencesStore reread(PreferencesStore::defaultFilePath());
        QVERIFY(reread.load());
        // Every save targets the same endpoint, so only the last token remains.
        QCOMPARE(reread.value(kTokensKey), u"{\"10.0.0.5:8788\":\"tok-299\"}"_s);
        // The senders list on disk matches the list in memory.
        QCOMPARE(reread.value(kSendersKey), prefs->value(kSendersKey));
        QCOMPARE(devices.size(), 42);
        // No temporary file from the many writes is left in the folder.
        QCOMPARE(QDir(QFileInfo(reread.filePath()).absolutePath()).entryList(QDir::Files),
                 QStringList{u"preferences.json"_s});
    }

    void destructionWritesWhatIsPending()
    {
        QTemporaryDir dir;
        // The "sub" folder does not exist yet, so the write must create it.
        const QString path = dir.filePath(u"sub/preferences.json"_s);
        {
            PreferencesStore own(path);
            QVERIFY(own.load());
            for (int i = 0; i < 50; ++i)
                own.setValue(u"k"_s, QString::number(i));
            // Removing a key that was never set must not upset the write.
            own.remove(u"gone"_s);
        }
        // Reread only after `own` is destroyed, so the value read is the one its destructor wrote.
        PreferencesStore reread(path);
        QVERIFY(reread.load());
        QCOMPARE(reread.value(u"k"_s), u"49"_s);
        QCOMPARE(fileMode(path), 0600);
    }

    // Only names made of the file's name, a dot and exactly six letters or digits count as
    // leftovers, and only when old enough; 11 minutes is enough and 1 minute is not.
    void staleTemporaryFilesRemovedOnOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ageMinutes");
        QTest::addColumn<bool>("removed");
        QTest::newRow("old leftover") << u"preferences.json.AbCdEf"_s << 60 << true;
        QTest::newRow("old leftover with digits") << u"preferences.json.a1B2c3"_s << 11 << true;
        QTest::newRow("young: another instance may be writing it")
            << u"preferences.json.AbCdEf"_s << 1 << false;
        QTest::newRow("five letters") << u"preferences.json.AbCdE"_s << 60 << false;
        QTest::newRow("seven letters") << u"preferences.json.AbCdEfG"_s << 60 << false;
        QTest::newRow("not a letter") << u"preferences.json.Ab-dEf"_s << 60 << false;
        QTest::newRow("another file's") << u"settings.json.AbCdEf"_s << 60 << false;
        QTest::newRow("a backup") << u"preferences.json.bak"_s << 60 << false;
    }

    void staleTemporaryFilesRemovedOnOpen()
    {
        QFETCH(QString, name);
        QFETCH(int, ageMinutes);
        QFETCH(bool, removed);
        // All holders are released so that opening creates a new shared store and runs its cleanup
        // on open.
        store.reset();
        prefs.reset();
        PreferencesStore::resetShared();
        const QString folder = QFileInfo(PreferencesStore::defaultFilePath()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        const QString leftover = folder + u'/' + name;
        {
            QFile file(leftover);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"mirabolt_sender_trust_tokens\":\"{}\"}\n");
            QVERIFY(file.flush()); // a write after the time is set would move it again
            // The file is aged by moving its modification time back.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * ageMinutes),
                                     QFileDevice::FileModificationTime));
        }

        TrustStore opened;
        QVERIFY(opened.open());
        QCOMPARE(QFile::exists(leftover), !removed);
    }

    // An empty file opens as empty preferences. Text that is not a JSON object fails, and members
    // whose values are not text are left out.
    void unreadableFileFailsOpen_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("not JSON") << "{\"mirabolt_sender_trust_tokens\":"_ba << false;
        QTest::newRow("an array") << "[]"_ba << false;
        QTest::newRow("values not text are left out") << "{\"a\":1,\"b\":\"x\"}"_ba << true;
    }

    void unreadableFileFailsOpen()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        // Released so that opening creates a new shared store that reads this file.
        store.reset();
        prefs.reset();
        PreferencesStore::resetShared();
        QVERIFY(QDir().mkpath(QFileInfo(PreferencesStore::defaultFilePath()).absolutePath()));
        QFile file(PreferencesStore::defaultFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        TrustStore opened;
        QCOMPARE(opened.open(), ok);
        QCOMPARE(opened.isOpen(), ok);
        QCOMPARE(opened.errorString().isEmpty(), ok);
        // "b" holds text and is kept; "a" is a number and is dropped.
        if (ok && !content.isEmpty())
            QCOMPARE(PreferencesStore::shared()->value(u"b"_s), u"x"_s);
        // After a failed open, nothing is written. saveToken on the store and setValue on the
        // shared store leave the file alone; only the two warnings are expected.
        if (!ok) {
            // Nothing overwrites the file that could not be read: neither the store that did not
            // open nor the preferences under it.
            opened.saveToken(kEndpoint, u"t"_s);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Cannot read"_s));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Not writing"_s));
            const auto shared = PreferencesStore::shared();
            QVERIFY(!shared->isLoaded());
            shared->setValue(u"a"_s, u"b"_s);
            // flush still reports success even though nothing was written.
            QVERIFY(shared->flush());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }
};

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestTrustStore)
#include "tst_trust_store.moc"
