// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

struct Sender
{
    QString id;
};

class RoomFullException : public std::runtime_error
{
public:
    RoomFullException() : std::runtime_error("Room is full (max 4 senders)") {}
    QString message() const { return QString::fromLatin1(what()); }
};

// One receiver's room: a random id, the PIN that senders must prove, and up to four senders.
class Room
{
public:
    static constexpr int maxSenders = 4;

    Room(QString id, QString pin) : _id(std::move(id)), _pin(std::move(pin)) {}

    const QString &id() const { return _id; }
    const QString &pin() const { return _pin; }
    // Counts the PIN's changes: work done under an older PIN (a pairing run) is recognised even
    // when a new PIN happens to repeat it.
    quint64 pinGeneration() const { return _pinGeneration; }
    int senderCounter() const { return _senderCounter; }
    // Sender ids in order of admission.
    const std::map<int, Sender> &senders() const { return _senders; }

    // Throws RoomFullException when the room already holds four senders.
    Sender addSender();
    void removeSender(const QString &id);
    void updatePin(QString pin)
    {
        _pin = std::move(pin);
        ++_pinGeneration;
    }

private:
    QString _id;
    QString _pin;
    quint64 _pinGeneration = 0;
    int _senderCounter = 0;
    std::map<int, Sender> _senders; // keyed by admission number, so iteration follows admission
};

// Rooms, their unique PINs and the trust tokens that admit to them. Memory only.
class RoomManager
{
public:
    std::shared_ptr<Room> createRoom();
    QString regenerate(Room &room);
    void close(const Room &room);
    std::shared_ptr<Room> findByProof(const QString &salt, const QString &proof) const;
    std::shared_ptr<Room> findByTrustToken(const QString &token) const;
    QString issueTrustToken(const std::shared_ptr<Room> &room);
    // The token admits no one from now on; false when it was not live.
    bool revokeTrustToken(const QString &token)
    {
        return _trustTokens.remove(token) + _provedTokens.remove(token) > 0;
    }

    // Tokens that are proved rather than presented (pairing version 2): both sides derived the
    // token, so it is only registered here, and found by a proof made with it. They live and end
    // with their room like the others, and are never found by findByTrustToken, which takes a
    // token sent in the clear.
    void addProvedTrustToken(const std::shared_ptr<Room> &room, const QString &token);
    // The first live proved token for which `matches` holds, with its room; none when no token
    // matches.
    std::pair<std::shared_ptr<Room>, QString>
    findByTokenProof(const std::function<bool(const QString &token)> &matches) const;

    int roomCount() const { return int(_roomsByPin.size()); }
    int tokenCount() const { return int(_trustTokens.size() + _provedTokens.size()); }

private:
    static QString _randomId(const QString &prefix);
    QString _drawFreePin() const;

    // Live rooms in the order their current PIN was registered; PINs are unique among them.
    std::vector<std::shared_ptr<Room>> _roomsByPin;
    QHash<QString, std::shared_ptr<Room>> _trustTokens;
    QHash<QString, std::shared_ptr<Room>> _provedTokens;
};
