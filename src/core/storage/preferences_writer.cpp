// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/storage/preferences_writer.h"

#include "core/storage/storage_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

PreferencesWriter::PreferencesWriter(QString filePath, WriteFile writeFile)
    : _filePath(std::move(filePath)), _writeFile(std::move(writeFile))
{}

PreferencesWriter::~PreferencesWriter()
{
    flush();
    std::thread thread;
    {
        std::lock_guard lock(_mutex);
        thread = std::move(_thread);
    }
    if (thread.joinable())
        thread.join();
}

void PreferencesWriter::write(QByteArray content)
{
    std::lock_guard lock(_mutex);
    _newest = content; // shared, not copied
    _pending = std::move(content);
    ++_queued;
    if (_running)
        return; // the running thread takes it after its current write
    // A thread that stopped has nothing left to do but return, so this join is short.
    if (_thread.joinable())
        _thread.join();
    _running = true;
    _thread = std::thread([this] { _run(); });
}

bool PreferencesWriter::flush()
{
    std::unique_lock lock(_mutex);
    const quint64 target = _queued;
    _written.wait(lock, [&] { return _settled >= target; });
    return _errorString.isEmpty();
}

QString PreferencesWriter::errorString() const
{
    std::lock_guard lock(_mutex);
    return _errorString;
}

std::optional<QByteArray> PreferencesWriter::unwritten() const
{
    std::lock_guard lock(_mutex);
    if (_settled >= _queued)
        return std::nullopt;
    return _newest;
}

void PreferencesWriter::_run()
{
    std::unique_lock lock(_mutex);
    while (_pending) {
        const QByteArray content = std::move(*_pending);
        _pending.reset();
        const quint64 generation = _queued;
        lock.unlock();
        const QString error = _writeFile(_filePath, content);
        lock.lock();
        _errorString = error;
        _settled = generation;
        _written.notify_all();
    }
    _running = false;
}

QString PreferencesWriter::writeFileAtomically(const QString &filePath, const QByteArray &content)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        // A folder of our own that only the user can enter: nobody else can open the file, not
        // even in the moment between its creation and its permissions being narrowed.
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner)) {
            const QString error = folder + QStringLiteral(": cannot create the folder");
            qCWarning(lcStorage) << "Cannot write the preferences:" << error;
            return error;
        }
    }
    // QSaveFile writes a temporary file beside the target and renames it over the target only
    // after everything was written and flushed, so a crash or a full disk never leaves half a
    // file. The temporary file is made private before the first byte goes in.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(content) != content.size() || !file.commit()) {
        const QString error = filePath + QStringLiteral(": ") + file.errorString();
        file.cancelWriting();
        qCWarning(lcStorage) << "Cannot write the preferences:" << error;
        return error;
    }
    return {};
}
