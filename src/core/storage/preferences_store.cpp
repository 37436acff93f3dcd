// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/storage/preferences_store.h"

#include "core/protocol/json.h"
#include "core/storage/preferences_writer.h"
#include "core/storage/storage_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

using glimmora::Json;

Q_LOGGING_CATEGORY(lcStorage, "glimmora.storage")

namespace {

std::shared_ptr<PreferencesStore> &sharedInstance()
{
    static std::shared_ptr<PreferencesStore> instance;
    return instance;
}

} // namespace

std::shared_ptr<PreferencesStore> PreferencesStore::shared()
{
    auto &instance = sharedInstance();
    if (!instance) {
        instance = std::make_shared<PreferencesStore>(defaultFilePath());
        // Changes still on their way reach the disk before the program ends, while the
        // application object still exists.
        if (auto *app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [weak = std::weak_ptr(instance)] {
                                 if (const auto store = weak.lock())
                                     store->flush();
                             });
        }
    }
    if (!instance->isLoaded())
        instance->load();
    return instance;
}

void PreferencesStore::resetShared()
{
    sharedInstance().reset();
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/glimmora/preferences.json");
}

PreferencesStore::PreferencesStore(QString filePath, PreferencesWriter::WriteFile writeFile)
    : _filePath(std::move(filePath)),
      _writer(std::make_unique<PreferencesWriter>(_filePath, std::move(writeFile)))
{}

PreferencesStore::~PreferencesStore() = default; // the writer writes what is on its way

bool PreferencesStore::load()
{
    // A write of this store still on its way would land after a read of the file, and waiting
    // for it would wait for the disk (an fsync) on the caller's thread. What it brings is what
    // the file is about to hold: read that.
    const std::optional<QByteArray> unwritten = _writer->unwritten();
    _values.clear();
    _loaded = false;
    _loadError.clear();
    _removeStaleTemporaryFiles();
    if (unwritten)
        return _parse(*unwritten);

    QFile file(_filePath);
    if (!file.exists()) {
        _loaded = true;
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        _loadError = _filePath + QStringLiteral(": ") + file.errorString();
        qCWarning(lcStorage) << "Cannot read the preferences:" << _loadError;
        return false;
    }
    return _parse(file.readAll());
}

bool PreferencesStore::_parse(const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty()) {
        _loaded = true;
        return true;
    }
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object()) {
        _loadError = _filePath + QStringLiteral(": not a JSON object");
        qCWarning(lcStorage) << "Cannot read the preferences:" << _loadError;
        return false;
    }
    for (const auto &[key, value] : json.items()) {
        // Only text values are ever written; anything else was put there by hand and is left out.
        if (value.is_string())
            _values[QString::fromStdString(key)] =
                QString::fromStdString(value.get_ref<const std::string &>());
    }
    _loaded = true;
    return true;
}

void PreferencesStore::_removeStaleTemporaryFiles() const
{
    // QSaveFile writes beside the target under the target's name, a dot and six random letters
    // or digits, and renames that over the target when done. A crash in between leaves it
    // behind for good, holding a copy of the preferences. Nothing else writes into this folder
    // of ours, so a name of that form is taken for such a leftover.
    const QFileInfo target(_filePath);
    const QRegularExpression ours(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(target.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(
        -std::chrono::duration_cast<std::chrono::seconds>(staleTemporaryFileAge).count());
    const QFileInfoList candidates =
        target.absoluteDir().entryInfoList({target.fileName() + QStringLiteral(".??????")},
                                           QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!ours.match(candidate.fileName()).hasMatch() || candidate.lastModified() >= staleBefore)
            continue;
        if (QFile::remove(candidate.absoluteFilePath()))
            qCInfo(lcStorage) << "Removed the leftover of an interrupted write"
                              << candidate.absoluteFilePath();
        else
            qCWarning(lcStorage) << "Cannot remove the leftover of an interrupted write"
                                 << candidate.absoluteFilePath();
    }
}

std::optional<QString> PreferencesStore::value(const QString &key) const
{
    const auto it = _values.find(key);
    if (it == _values.end())
        return std::nullopt;
    return it->second;
}

void PreferencesStore::setValue(const QString &key, const QString &value)
{
    _values[key] = value;
    _persist();
}

void PreferencesStore::remove(const QString &key)
{
    _values.erase(key);
    _persist();
}

bool PreferencesStore::flush()
{
    return _writer->flush();
}

QString PreferencesStore::errorString() const
{
    return _loaded ? _writer->errorString() : _loadError;
}

void PreferencesStore::_persist()
{
    // The file of a store that could not be read is left alone: writing would lose what it holds.
    if (!_loaded) {
        qCWarning(lcStorage) << "Not writing the preferences that could not be read" << _filePath;
        return;
    }
    Json json = Json::object();
    for (const auto &[key, value] : _values)
        json[key.toStdString()] = value.toStdString();
    // The whole file is built here, on the caller's thread, so the writer holds no reference to
    // what may change next.
    const std::string text = json.dump(1, '\t', false, Json::error_handler_t::replace) + '\n';
    _writer->write(QByteArray::fromStdString(text));
}
