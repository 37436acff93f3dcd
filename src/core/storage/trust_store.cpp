// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/storage/trust_store.h"

#include "core/protocol/json.h"
#include "core/storage/preferences_store.h"

#include <ctime>

using glimmora::Json;

namespace {

// Keeps receiver trust as JSON text in the shared preferences under two keys: senderTokensKey
// holds an object from endpoint to either a bare token string or a version-2 object with token,
// version and fingerprint, and trustedSendersKey holds an array of objects whose members are all
// text. open() must succeed first; until then every read returns nothing and every change does
// nothing. Each change reads the whole stored value, edits it and writes it back as one compact
// line through setValue, which puts it on disk in the background.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The stored text of `name` parsed as JSON; a discarded value when absent or not JSON.
Json readJson(const PreferencesStore &store, const char *name)
{
    const auto text = store.value(key(name));
    if (!text)
        return Json(Json::value_t::discarded);
    const QByteArray bytes = text->toUtf8();
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

QString compact(const Json &json)
{
    // An indent of -1 gives one line with no spaces added; text that is not valid UTF-8 is
    // replaced rather than throwing.
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

std::optional<QString> TrustStore::TrustedDevice::value(QStringView name) const
{
    // The first member with that name wins; a device without it yields nullopt.
    for (const auto &[k, v] : members)
        if (k == name)
            return v;
    return std::nullopt;
}

bool TrustStore::open()
{
    // shared() tries to read the file again on every call while it cannot be read, so a later
    // open() can succeed after a failed one.
    auto store = PreferencesStore::shared();
    if (!store->isLoaded()) {
        _errorString = store->errorString();
        return false;
    }
    _errorString.clear();
    // A failed open leaves any store held from an earlier successful open in place.
    _store = std::move(store);
    return true;
}

std::optional<QString> TrustStore::getToken(const QString &endpoint) const
{
    const auto trust = getTrust(endpoint);
    return trust ? std::optional<QString>(trust->token) : std::nullopt;
}

std::optional<ReceiverTrust> TrustStore::getTrust(const QString &endpoint) const
{
    if (!_store)
        return std::nullopt;
    const Json tokens = readJson(*_store, senderTokensKey);
    if (!tokens.is_object())
        return std::nullopt;
    const auto it = tokens.find(endpoint.toStdString());
    if (it == tokens.end())
        return std::nullopt;
    // A bare string is an entry built from the token alone, with no certificate pinned.
    if (it->is_string())
        return ReceiverTrust{QString::fromStdString(it->get_ref<const std::string &>())};
    // A version-2 entry needs all three members right; anything less is no entry at all, so
    // that a damaged one asks for the PIN rather than trusting an unpinned receiver.
    if (!it->is_object())
        return std::nullopt;
    const auto token = it->find("token");
    const auto version = it->find("version");
    const auto fingerprint = it->find("fingerprint");
    // The version must be a JSON integer: 2.0 or "2" is refused, as is an empty token.
    if (token == it->end() || !token->is_string() || token->get_ref<const std::string &>().empty() ||
        version == it->end() || !version->is_number_integer() || version->get<int>() < 2 ||
        fingerprint == it->end() || !fingerprint->is_string())
        return std::nullopt;
    const QByteArray pinned =
        QByteArray::fromHex(QByteArray::fromStdString(fingerprint->get<std::string>()));
    // 32 bytes means 64 hex digits; a shorter or longer fingerprint is no entry.
    if (pinned.size() != 32)
        return std::nullopt;
    return ReceiverTrust{QString::fromStdString(token->get<std::string>()), version->get<int>(),
                         pinned};
}

void TrustStore::saveTrust(const QString &endpoint, const ReceiverTrust &trust)
{
    // Below version 2 the entry is stored as a bare string and the fingerprint is dropped.
    if (trust.version < 2)
        return saveToken(endpoint, trust.token);
    if (!_store)
        return;
    Json tokens = readJson(*_store, senderTokensKey);
    if (!tokens.is_object())
        tokens = Json::object();
    // Replaces the endpoint's entry whole; toHex writes the fingerprint in lower case.
    tokens[endpoint.toStdString()] = Json{{"token", trust.token.toStdString()},
                                          {"version", trust.version},
                                          {"fingerprint", trust.fingerprint.toHex().toStdString()}};
    _store->setValue(key(senderTokensKey), compact(tokens));
}

void TrustStore::saveToken(const QString &endpoint, const QString &token)
{
    if (!_store)
        return;
    Json tokens = readJson(*_store, senderTokensKey);
    // An unreadable value is replaced by an object holding only the new member.
    if (!tokens.is_object())
        tokens = Json::object();
    // Assigning to a present member keeps its place; a new one goes to the end.
    tokens[endpoint.toStdString()] = token.toStdString();
    _store->setValue(key(senderTokensKey), compact(tokens));
}

void TrustStore::removeToken(const QString &endpoint)
{
    if (!_store)
        return;
    Json tokens = readJson(*_store, senderTokensKey);
    // Absent or unreadable: left exactly as it is.
    if (!tokens.is_object())
        return;
    // Erasing an absent endpoint still writes the value back, reformatted as one compact line.
    tokens.erase(endpoint.toStdString());
    _store->setValue(key(senderTokensKey), compact(tokens));
}

QList<TrustStore::TrustedDevice> TrustStore::getTrustedDevices() const
{
    if (!_store)
        return {};
    const Json list = readJson(*_store, trustedSendersKey);
    if (!list.is_array())
        return {};
    QList<TrustedDevice> devices;
    for (const Json &element : list) {
        // One element that is not an object makes the whole list read as empty.
        if (!element.is_object())
            return {};
        TrustedDevice device;
        for (const auto &[k, v] : element.items()) {
            // One member that is not text makes the whole stored list read as empty.
            if (!v.is_string())
                return {};
            device.members.append({QString::fromStdString(k),
                                   QString::fromStdString(v.get_ref<const std::string &>())});
        }
        devices.append(std::move(device));
    }
    return devices;
}

void TrustStore::addTrustedDevice(const QString &token, const QString &name)
{
    if (!_store)
        return;
    QList<TrustedDevice> devices = getTrustedDevices();
    // Re-pairing with a token already listed drops the old entry, so the device moves to the end
    // with the new name and time. Entries without a token member never match and stay.
    devices.removeIf([&](const TrustedDevice &d) { return d.value(u"token") == token; });
    TrustedDevice added;
    added.members = {
        {QStringLiteral("token"), token},
        {QStringLiteral("name"), name},
        {QStringLiteral("pairedAt"), localTimestamp(std::chrono::system_clock::now())}};
    devices.append(std::move(added));
    _writeTrustedDevices(devices);
}

void TrustStore::revokeTrustedDevice(const QString &token)
{
    if (!_store)
        return;
    QList<TrustedDevice> devices = getTrustedDevices();
    devices.removeIf([&](const TrustedDevice &d) { return d.value(u"token") == token; });
    // Written even when nothing was removed.
    _writeTrustedDevices(devices);
}

// Needs a non-null _store; both callers check it first.
void TrustStore::_writeTrustedDevices(const QList<TrustedDevice> &devices)
{
    Json list = Json::array();
    for (const TrustedDevice &device : devices) {
        Json object = Json::object();
        for (const auto &[k, v] : device.members)
            object[k.toStdString()] = v.toStdString();
        list.push_back(std::move(object));
    }
    _store->setValue(key(trustedSendersKey), compact(list));
}

// Local time with no offset: 2024-01-02 03:04:05.250000 gives "2024-01-02T03:04:05.250", and
// .250123 gives "2024-01-02T03:04:05.250123".
QString TrustStore::localTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    // floor, not truncation, keeps the remainder non-negative: -1.5 s becomes -2 s plus 500000 µs.
    const auto seconds = floor<std::chrono::seconds>(sinceEpoch);
    const auto micros = (sinceEpoch - seconds).count(); // 0 ... 999999, also before 1970
    const std::time_t t = std::time_t(seconds.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                     local.tm_sec, int(micros / 1000));
    if (micros % 1000 != 0)
        text += QString::asprintf("%03d", int(micros % 1000));
    return text;
}
