// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Puts whole preference files on disk away from the caller's thread, so that a change never waits
// for the disk (an fsync can take long on a busy or slow disk). Writes happen one at a time and in
// the order given: a content handed over while a write is under way waits for it, and replaces any
// older content still waiting, since only the newest matters. Each write is atomic and leaves a
// file readable by the user alone.
//
// The thread exists only while there is something to write, so an idle writer holds none.
class PreferencesWriter
{
public:
    // Puts one content into the file; returns the reason of a failure, empty on success.
    using WriteFile = std::function<QString(const QString &filePath, const QByteArray &content)>;

    // `writeFile` is the real, atomic write unless a test puts its own in.
    explicit PreferencesWriter(QString filePath, WriteFile writeFile = &writeFileAtomically);
    // Waits until everything handed over is written.
    ~PreferencesWriter();

    PreferencesWriter(const PreferencesWriter &) = delete;
    PreferencesWriter &operator=(const PreferencesWriter &) = delete;

    // Hands over the next content of the file; returns at once.
    void write(QByteArray content);
    // Waits until everything handed over so far is written. False when the last write failed,
    // with the reason in errorString().
    bool flush();
    // Why the last write failed; empty when it succeeded.
    QString errorString() const;
    // The newest content handed over while it is not yet on disk (being written or waiting), so
    // that a reader can take what the file is about to hold without waiting for the disk.
    std::optional<QByteArray> unwritten() const;

    // Replaces the file in one step with a file readable by the user alone, making its folder
    // (private too) when it is missing. Logs and returns the reason of a failure.
    static QString writeFileAtomically(const QString &filePath, const QByteArray &content);

private:
    void _run();

    const QString _filePath;
    const WriteFile _writeFile;
    mutable std::mutex _mutex;
    std::condition_variable _written;
    std::optional<QByteArray> _pending;
    QByteArray _newest;   // the last content handed over
    quint64 _queued = 0;  // contents handed over so far
    quint64 _settled = 0; // of these, the ones written (or replaced by a newer one) so far
    bool _running = false;
    QString _errorString;
    std::thread _thread;
};
