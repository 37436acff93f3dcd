// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/room_manager.h"

#include "core/protocol/pin_proof.h"

#include <QRandomGenerator>
#include <algorithm>
#include <array>

Sender Room::addSender()
{
    // The check runs before the counter moves, so a refused join uses up no id.
    if (int(_senders.size()) >= maxSenders)
        throw RoomFullException();
    // The counter never goes down, so ids are not reused. After s1 to s4, with s2 removed, the
    // next sender is s5.
    ++_senderCounter;
    Sender sender{QStringLiteral("s") + QString::number(_senderCounter)};
    _senders.emplace(_senderCounter, sender);
    return sender;
}

void Room::removeSender(const QString &id)
{
    std::erase_if(_senders, [&id](const auto &entry) { return entry.second.id == id; });
}

QString RoomManager::_randomId(const QString &prefix)
{
    std::array<quint32, 2> words{};
    // Two 32-bit words give 16 hex characters after the prefix and the dash.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return prefix + QLatin1Char('-') + QString::fromLatin1(bytes.toHex());
}

QString RoomManager::_drawFreePin() const
{
    for (;;) {
        // bounded() excludes its limit, giving 0 to 999999. The value is padded to six digits, so
        // 42 becomes "000042". Draws repeat until no live room holds the PIN.
        const quint32 value = QRandomGenerator::system()->bounded(1000000u);
        QString pin = QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
        const bool taken = std::any_of(_roomsByPin.begin(), _roomsByPin.end(),
                                       [&pin](const auto &room) { return room->pin() == pin; });
        if (!taken)
            return pin;
    }
}

std::shared_ptr<Room> RoomManager::createRoom()
{
    auto room = std::make_shared<Room>(_randomId(QStringLiteral("room")), _drawFreePin());
    _roomsByPin.push_back(room);
    return room;
}

QString RoomManager::regenerate(Room &room)
{
    const auto it = std::find_if(_roomsByPin.begin(), _roomsByPin.end(),
                                 [&room](const auto &r) { return r.get() == &room; });
    std::shared_ptr<Room> owned;
    // The room is taken out of the list before drawing, so its own current PIN does not count as
    // taken and may come up again. pinGeneration still tells the two apart.
    if (it != _roomsByPin.end()) {
        owned = *it;
        _roomsByPin.erase(it);
    }
    QString pin = _drawFreePin();
    room.updatePin(pin);
    // A room that was not in the list, such as a closed one, still gets the new PIN but is not
    // added back.
    if (owned)
        _roomsByPin.push_back(std::move(owned));
    return pin;
}

void RoomManager::close(const Room &room)
{
    std::erase_if(_roomsByPin, [&room](const auto &r) { return r.get() == &room; });
    // Drops every token that points to the room, both presented and proved ones.
    for (auto *tokens : {&_trustTokens, &_provedTokens}) {
        for (auto it = tokens->begin(); it != tokens->end();) {
            if (it.value().get() == &room)
                it = tokens->erase(it);
            else
                ++it;
        }
    }
}

void RoomManager::addProvedTrustToken(const std::shared_ptr<Room> &room, const QString &token)
{
    _provedTokens.insert(token, room);
}

std::pair<std::shared_ptr<Room>, QString>
RoomManager::findByTokenProof(const std::function<bool(const QString &)> &matches) const
{
    // QHash order is unspecified, so when several tokens match, which one is returned is not
    // fixed.
    for (auto it = _provedTokens.cbegin(); it != _provedTokens.cend(); ++it)
        if (matches(it.key()))
            return {it.value(), it.key()};
    // A default pair: a null room and an empty token.
    return {};
}

std::shared_ptr<Room> RoomManager::findByProof(const QString &salt, const QString &proof) const
{
    for (const auto &room : _roomsByPin) {
        // Computes the expected proof for each live room's PIN with the caller's salt. The first
        // room whose proof matches is returned.
        const QString expected = PinProof::compute(room->pin(), salt);
        // A length mismatch skips the room at once; only the character comparison below runs in
        // constant time.
        if (expected.size() != proof.size())
            continue;
        // Constant time over the whole length: no early exit that would leak the first mismatch.
        char16_t diff = 0;
        for (qsizetype i = 0; i < expected.size(); ++i)
            diff |= expected[i].unicode() ^ proof[i].unicode();
        if (diff == 0)
            return room;
    }
    return nullptr;
}

std::shared_ptr<Room> RoomManager::findByTrustToken(const QString &token) const
{
    // value() gives a null pointer for an unknown token. Proved tokens live in the other hash, so
    // they are never found here.
    return _trustTokens.value(token);
}

QString RoomManager::issueTrustToken(const std::shared_ptr<Room> &room)
{
    QString token = _randomId(QStringLiteral("tok"));
    _trustTokens.insert(token, room);
    return token;
}
