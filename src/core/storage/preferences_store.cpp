#include "core/storage/preferences_store.h"

#include "core/storage/storage_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcStorage, "glimmora.storage")

namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<PreferencesStore> &sharedInstance()
{
    static std::shared_ptr<PreferencesStore> instance;
    return instance;
}

} // namespace

std::shared_ptr<PreferencesStore> PreferencesStore::shared(QString *error)
{
    auto &instance = sharedInstance();
    if (!instance) {
        auto store = std::make_shared<PreferencesStore>(defaultFilePath());
        if (!store->load(error))
            return nullptr;
        instance = std::move(store);
    }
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

PreferencesStore::PreferencesStore(QString filePath) : _filePath(std::move(filePath)) {}

bool PreferencesStore::load(QString *error)
{
    _values.clear();
    QFile file(_filePath);
    if (!file.exists())
        return true;
    const auto fail = [&](const QString &why) {
        qCWarning(lcStorage) << "Cannot read the preferences" << _filePath << why;
        if (error)
            *error = why;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object())
        return fail(QStringLiteral("not a JSON object"));
    for (const auto &[key, value] : json.items()) {
        // Only text values are ever written; anything else was put there by hand and is left out.
        if (value.is_string())
            _values[QString::fromStdString(key)] =
                QString::fromStdString(value.get_ref<const std::string &>());
    }
    return true;
}

std::optional<QString> PreferencesStore::value(const QString &key) const
{
    const auto it = _values.find(key);
    if (it == _values.end())
        return std::nullopt;
    return it->second;
}

bool PreferencesStore::setValue(const QString &key, const QString &value)
{
    _values[key] = value;
    return _save();
}

bool PreferencesStore::remove(const QString &key)
{
    _values.erase(key);
    return _save();
}

bool PreferencesStore::_save()
{
    Json json = Json::object();
    for (const auto &[key, value] : _values)
        json[key.toStdString()] = value.toStdString();
    const std::string text = json.dump(1, '\t', false, Json::error_handler_t::replace) + '\n';

    const QString folder = QFileInfo(_filePath).absolutePath();
    if (!QFileInfo::exists(folder)) {
        // A folder of our own that only the user can enter: nobody else can open the file, not
        // even in the moment between its creation and its permissions being narrowed.
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner)) {
            qCWarning(lcStorage) << "Cannot create" << folder;
            return false;
        }
    }
    // QSaveFile writes a temporary file beside the target and renames it over the target only
    // after everything was written and flushed, so a crash or a full disk never leaves half a
    // file. The temporary file is made private before the first byte goes in.
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcStorage) << "Cannot write the preferences" << _filePath << file.errorString();
        file.cancelWriting();
        return false;
    }
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        qCWarning(lcStorage) << "Cannot write the preferences" << _filePath << file.errorString();
        return false;
    }
    return true;
}
