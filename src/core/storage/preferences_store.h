#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>

// The user's persistent preferences: text values under text keys, in one file per user, held in
// memory by one shared instance per process. Every change is written through at once, atomically
// (a crash or a full disk leaves the previous file whole) and readable by the user only, since
// some values are credentials.
class PreferencesStore
{
public:
    // The process's instance; the first request reads the file. Null, with `error` set, when the
    // file exists but cannot be read; a later request tries again.
    static std::shared_ptr<PreferencesStore> shared(QString *error = nullptr);
    // Forgets the process's instance so that the next request reads the file again, as a new run
    // of the program would. For tests.
    static void resetShared();
    // <generic config folder>/glimmora/preferences.json
    static QString defaultFilePath();

    explicit PreferencesStore(QString filePath);

    // Reads the file; false with `error` set when it exists and is unreadable or not a JSON
    // object. A missing or empty file is an empty store.
    bool load(QString *error = nullptr);

    std::optional<QString> value(const QString &key) const;
    // Both change the in-memory copy at once, then persist; false when the file could not be
    // written (the in-memory change stays).
    bool setValue(const QString &key, const QString &value);
    bool remove(const QString &key);

    const QString &filePath() const { return _filePath; }

private:
    bool _save();

    QString _filePath;
    std::map<QString, QString> _values;
};
