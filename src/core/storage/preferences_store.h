// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/storage/preferences_writer.h"

#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

// The user's persistent preferences: text values under text keys, in one file per user, held in
// memory by one shared instance per process. A change takes effect in memory at once and goes to
// disk in the background (atomically: a crash or a full disk leaves the previous file whole;
// readable by the user only, since some values are credentials). Changes reach the disk in the
// order they were made; what is still on its way is written before the store goes away and when
// the application quits.
class PreferencesStore
{
public:
    // A temporary file of an interrupted write older than this is a leftover of a crash; a younger
    // one may belong to another instance of the program that is writing right now.
    static constexpr std::chrono::minutes staleTemporaryFileAge{10};

    // The process's instance, never null. The first request reads the file; while reading fails
    // (see isLoaded() and errorString()) every request tries again.
    static std::shared_ptr<PreferencesStore> shared();
    // Forgets the process's instance (after writing what it holds) so that the next request
    // reads the file again, as a new run of the program would. For tests.
    static void resetShared();
    // <generic config folder>/glimmora/preferences.json
    static QString defaultFilePath();

    // `writeFile` is the real, atomic write unless a test puts its own in.
    explicit PreferencesStore(QString filePath, PreferencesWriter::WriteFile writeFile =
                                                    &PreferencesWriter::writeFileAtomically);
    // Writes what is still on its way.
    ~PreferencesStore();

    // Reads the file, replacing what is held in memory, and removes the temporary files that
    // interrupted writes left beside it. False, with errorString() set, when the file exists and
    // is unreadable or not a JSON object: the store then keeps nothing and writes nothing, so the
    // file stays as it is. A missing or empty file is an empty store. While a change of this store
    // is still on its way to the disk, the content it brings is read instead of the file: the
    // caller (the UI thread) never waits for the disk.
    bool load();
    bool isLoaded() const { return _loaded; }

    std::optional<QString> value(const QString &key) const;
    // Both change the in-memory copy at once and have it written in the background. A store that
    // is not loaded keeps the change in memory only.
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);

    // Waits until every change so far is on disk. False, with errorString() set, when the last
    // write failed; the changes stay in memory and the next change writes them all again.
    bool flush();
    // Why load() or the last write failed.
    QString errorString() const;

    const QString &filePath() const { return _filePath; }

private:
    bool _parse(const QByteArray &bytes);
    void _persist();
    void _removeStaleTemporaryFiles() const;

    QString _filePath;
    std::map<QString, QString> _values;
    bool _loaded = false;
    QString _loadError;
    std::unique_ptr<PreferencesWriter> _writer;
};
