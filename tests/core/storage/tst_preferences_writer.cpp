// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The background writer of the preferences file, with a write that the test holds and releases,
// so that what is written, in which order and on which thread is seen without any timing.

#include "core/storage/preferences_store.h"
#include "core/storage/preferences_writer.h"

#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A write that records what it is given and waits until the test opens the gate.
class HeldWrite
{
public:
    PreferencesWriter::WriteFile function()
    {
        return [this](const QString &, const QByteArray &content) -> QString {
            std::unique_lock lock(_mutex);
            threads.push_back(std::this_thread::get_id());
            ++_entered;
            _changed.notify_all();
            _changed.wait(lock, [&] { return _open; });
            written << content;
            return content == "bad" ? u"disk full"_s : QString();
        };
    }
    // Blocks until `count` writes have started.
    void waitForEntered(int count)
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _entered >= count; });
    }
    void open()
    {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

    QList<QByteArray> written;
    std::vector<std::thread::id> threads;

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _entered = 0;
    bool _open = false;
};

} // namespace

class TestPreferencesWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesOffTheCallersThreadInOrderKeepingOnlyTheNewest()
    {
        HeldWrite held;
        PreferencesWriter writer(u"unused"_s, held.function());
        writer.write("1");
        // The disk write is held, and the caller was not: it gets here all the same.
        held.waitForEntered(1);
        writer.write("2");
        writer.write("3");
        writer.write("4");
        held.open();
        QVERIFY(writer.flush());
        // "2" and "3" were replaced by "4" while "1" was being written; nothing older came after.
        QCOMPARE(held.written, (QList<QByteArray>{"1", "4"}));
        for (const auto id : held.threads)
            QVERIFY(id != std::this_thread::get_id());

        // After an idle spell, the next write starts a thread again.
        writer.write("5");
        QVERIFY(writer.flush());
        QCOMPARE(held.written.last(), "5");
    }

    void failureIsReportedUntilAWriteSucceeds()
    {
        HeldWrite held;
        held.open();
        PreferencesWriter writer(u"unused"_s, held.function());
        QVERIFY(writer.flush()); // nothing written yet
        writer.write("bad");
        QVERIFY(!writer.flush());
        QCOMPARE(writer.errorString(), u"disk full"_s);
        QVERIFY(!writer.flush()); // still the state of the last write
        writer.write("good");
        QVERIFY(writer.flush());
        QVERIFY(writer.errorString().isEmpty());
    }

    void destructionWaitsForWhatIsQueued()
    {
        HeldWrite held;
        std::thread opener;
        {
            PreferencesWriter writer(u"unused"_s, held.function());
            writer.write("1");
            held.waitForEntered(1);
            writer.write("2");
            // Opened from elsewhere, likely once the destructor is waiting; either way nothing
            // queued may be lost.
            opener = std::thread([&] { held.open(); });
        }
        opener.join();
        QCOMPARE(held.written, (QList<QByteArray>{"1", "2"}));
    }

    // Reading the preferences again while a change is still on its way to a slow disk: the read
    // takes what the file is about to hold, without waiting for the disk on the caller's thread.
    void storeLoadDoesNotWaitForTheDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"preferences.json"_s);
        HeldWrite held;
        {
            PreferencesStore store(path, held.function());
            QVERIFY(store.load()); // no file yet: empty
            store.setValue(u"a"_s, u"1"_s);
            held.waitForEntered(1);
            store.setValue(u"b"_s, u"2"_s);

            auto loading = std::async(std::launch::async, [&] { return store.load(); });
            const bool waited =
                loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
            held.open(); // lets a load that waits for the disk finish, so that the test ends
            QVERIFY2(!waited, "load() waited for the disk");
            QVERIFY(loading.get());
            QCOMPARE(store.value(u"a"_s).value_or(QString()), u"1"_s);
            QCOMPARE(store.value(u"b"_s).value_or(QString()), u"2"_s);
            QVERIFY(store.flush());
        }
        // Both contents reached the (held) disk, in order, the newest last.
        QCOMPARE(held.written.size(), 2);
        QVERIFY(held.written.last().contains("\"b\""));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesWriter)
#include "tst_preferences_writer.moc"
