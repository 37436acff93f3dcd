// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/pin_proof.h"
#include "core/server/rate_limiter.h"
#include "core/server/room_manager.h"

#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

// Exercises Room and RoomManager directly, without sockets, and RateLimiter with an injected clock
// so that every time window is crossed by exact steps instead of real waiting.
class TestRoomsAndLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roomAdmitsFourAndNeverReusesIds();
    void roomsHaveWellFormedUniqueIdsAndPins();
    void regenerateMovesPinButKeepsTokens();
    void closeDropsOnlyThatRoomsTokens();
    void findByProof_data();
    void findByProof();

    void limiterCountsFailuresInWindow();
    void limiterWithdrawsExactlyOneFailure();
    void limiterSweepsStaleKeys();
};

// Sender ids come from a per-room counter that only grows: after s1 to s4 fill the room and s2
// leaves, the next sender is s5, not s2 again.
void TestRoomsAndLimits::roomAdmitsFourAndNeverReusesIds()
{
    Room room(QStringLiteral("room-0000000000000000"), QStringLiteral("000000"));
    QStringList ids;
    for (int i = 0; i < 4; ++i)
        ids << room.addSender().id;
    QCOMPARE(ids, QStringList({"s1", "s2", "s3", "s4"}));
    // The fifth addSender must throw RoomFullException, and the room must keep its four senders
    // with the counter still at 4.
    try {
        room.addSender();
        QFAIL("a fifth sender was admitted");
    } catch (const RoomFullException &e) {
        QCOMPARE(e.message(), QStringLiteral("Room is full (max 4 senders)"));
    }
    QCOMPARE(room.senders().size(), size_t(4));
    QCOMPARE(room.senderCounter(), 4);

    room.removeSender(QStringLiteral("s2"));
    // Removing an unknown id does nothing and does not move the counter.
    room.removeSender(QStringLiteral("nobody"));
    QCOMPARE(room.addSender().id, QStringLiteral("s5"));
    QStringList order;
    // senders() is walked in key order, so the surviving ids read s1, s3, s4, s5 with the newcomer
    // last.
    for (const auto &[n, sender] : room.senders())
        order << sender.id;
    QCOMPARE(order, QStringList({"s1", "s3", "s4", "s5"}));
}

void TestRoomsAndLimits::roomsHaveWellFormedUniqueIdsAndPins()
{
    static const QRegularExpression idShape(QStringLiteral("^room-[0-9a-f]{16}$"));
    static const QRegularExpression pinShape(QStringLiteral("^[0-9]{6}$"));
    static const QRegularExpression tokenShape(QStringLiteral("^tok-[0-9a-f]{16}$"));
    RoomManager manager;
    QSet<QString> pins;
    // Every room stays referenced for the whole loop, so all 300 are live together when their PINs
    // are checked for clashes; the first one also feeds the token shape check.
    std::vector<std::shared_ptr<Room>> rooms;
    for (int i = 0; i < 300; ++i) {
        auto room = manager.createRoom();
        QVERIFY(idShape.match(room->id()).hasMatch());
        QVERIFY2(pinShape.match(room->pin()).hasMatch(), qPrintable(room->pin()));
        QVERIFY2(!pins.contains(room->pin()), "two live rooms share a PIN");
        pins.insert(room->pin());
        rooms.push_back(room);
    }
    QVERIFY(tokenShape.match(manager.issueTrustToken(rooms.front())).hasMatch());
}

void TestRoomsAndLimits::regenerateMovesPinButKeepsTokens()
{
    RoomManager manager;
    auto room = manager.createRoom();
    const QString id = room->id();
    const QString salt = PinProof::generateSalt();
    const QString token = manager.issueTrustToken(room);
    const QString oldPin = room->pin();

    QString newPin;
    // The new PIN may by chance equal the old one; draw until it differs to test the old one dies.
    for (int i = 0; i < 10 && (newPin.isEmpty() || newPin == oldPin); ++i)
        newPin = manager.regenerate(*room);
    QVERIFY(newPin != oldPin);
    QCOMPARE(room->pin(), newPin);
    QCOMPARE(room->id(), id);
    // Both proofs use the same fresh salt, so only the PIN decides which room, if any, is found.
    QCOMPARE(manager.findByProof(salt, PinProof::compute(newPin, salt)), room);
    QCOMPARE(manager.findByProof(salt, PinProof::compute(oldPin, salt)), nullptr);
    QCOMPARE(manager.findByTrustToken(token), room);
}

void TestRoomsAndLimits::closeDropsOnlyThatRoomsTokens()
{
    RoomManager manager;
    auto a = manager.createRoom();
    auto b = manager.createRoom();
    const QString tokenA1 = manager.issueTrustToken(a);
    const QString tokenA2 = manager.issueTrustToken(a);
    const QString tokenB = manager.issueTrustToken(b);
    const QString salt = PinProof::generateSalt();

    // Closing a removes both of its tokens and its PIN, while b's token and the room count of 1
    // show that nothing else went with it.
    manager.close(*a);
    QCOMPARE(manager.findByTrustToken(tokenA1), nullptr);
    QCOMPARE(manager.findByTrustToken(tokenA2), nullptr);
    QCOMPARE(manager.findByTrustToken(tokenB), b);
    QCOMPARE(manager.findByProof(salt, PinProof::compute(a->pin(), salt)), nullptr);
    QCOMPARE(manager.roomCount(), 1);
    // An empty token never matches a room.
    QCOMPARE(manager.findByTrustToken(QString()), nullptr);
}

void TestRoomsAndLimits::findByProof_data()
{
    QTest::addColumn<int>("variant");
    QTest::newRow("exact proof finds the second room") << 0;
    QTest::newRow("upper-case hex") << 1;
    QTest::newRow("one character short") << 2;
    QTest::newRow("other salt") << 3;
    QTest::newRow("empty") << 4;
    QTest::newRow("last character changed") << 5;
}

void TestRoomsAndLimits::findByProof()
{
    QFETCH(int, variant);
    RoomManager manager;
    manager.createRoom();
    auto second = manager.createRoom();
    const QString salt = PinProof::generateSalt();
    QString proof = PinProof::compute(second->pin(), salt);
    // Variant 0 leaves the proof as computed. Each other variant changes one thing, and
    // findByProof must then return nullptr: matching is case-sensitive, needs the full length and
    // the same salt, and rejects a one-character change.
    switch (variant) {
    case 1:
        proof = proof.toUpper();
        break;
    case 2:
        proof.chop(1);
        break;
    case 3:
        proof = PinProof::compute(second->pin(), PinProof::generateSalt());
        break;
    case 4:
        proof.clear();
        break;
    case 5:
        // Index 63 is the last character of the proof, which is at least 64 characters long. It is
        // flipped between '0' and '1', so it always differs from what was computed.
        proof[63] = proof[63] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        break;
    }
    // Upper-case hex of an all-digit proof would still match; vanishingly rare, so not guarded.
    QCOMPARE(manager.findByProof(salt, proof), variant == 0 ? second : nullptr);
}

void TestRoomsAndLimits::limiterCountsFailuresInWindow()
{
    auto now = std::chrono::steady_clock::time_point() + 1h;
    // The limit is 10 failures in a 60 s window. The lambda reads now by reference, so each later
    // assignment to now moves the limiter's clock.
    RateLimiter limiter(10, 60s, [&now] { return now; });
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");

    QVERIFY(limiter.isAllowed(a));
    // Nine failures at t0, t0+1s, up to t0+8s, with one second after each: still under the limit.
    for (int i = 0; i < 9; ++i) {
        limiter.recordFailure(a);
        now += 1s;
    }
    QVERIFY(limiter.isAllowed(a));
    limiter.recordFailure(a); // the tenth, at t0+9s
    QVERIFY(!limiter.isAllowed(a));
    QVERIFY(limiter.isAllowed(b)); // other addresses are untouched

    // At t0+60s the failure from t0 still counts, so the cutoff is inclusive. One millisecond
    // later it drops out and nine are left.
    now = std::chrono::steady_clock::time_point() + 1h + 60s; // the oldest is exactly at the cutoff
    QVERIFY(!limiter.isAllowed(a));
    now += 1ms; // now it is older than the window: nine remain
    QVERIFY(limiter.isAllowed(a));

    // At t0+9s+61s every failure is outside the window, and isAllowed itself removes the empty
    // key.
    now += 60s; // everything old: the key is forgotten by the check itself
    QVERIFY(limiter.isAllowed(a));
    QCOMPARE(limiter.trackedKeys(), 0);
}

// A guess that proved right takes back its own failure: the others, older and newer, stay.
void TestRoomsAndLimits::limiterWithdrawsExactlyOneFailure()
{
    auto now = std::chrono::steady_clock::time_point() + 1h;
    // Limit 3. The ticket returned by recordFailure names one failure, so that one can be
    // withdrawn later.
    RateLimiter limiter(3, 60s, [&now] { return now; });
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");

    const auto first = limiter.recordFailure(a);
    now += 10s;
    const auto pending = limiter.recordFailure(a);
    const auto other = limiter.recordFailure(b);
    limiter.recordFailure(a);
    // a has three failures (t0, t0+10s, t0+10s), so it is blocked. The ticket for b's failure is a
    // separate one.
    QVERIFY(!limiter.isAllowed(a));
    limiter.withdrawFailure(b, pending); // not a ticket of that address: nothing
    QVERIFY(!limiter.isAllowed(a));
    limiter.withdrawFailure(a, pending);
    QVERIFY(limiter.isAllowed(a));       // two left
    limiter.withdrawFailure(a, pending); // twice: still two
    limiter.recordFailure(a);
    QVERIFY(!limiter.isAllowed(a));
    QVERIFY(limiter.isAllowed(b));

    // A ticket whose failure has left the window takes nothing else with it.
    now += 55s;
    QVERIFY(limiter.isAllowed(a)); // the first failure is gone
    limiter.recordFailure(a);
    // first names the failure that already expired, so withdrawing it removes nothing. The failure
    // recorded just before still makes three, and a stays blocked.
    limiter.withdrawFailure(a, first);
    QVERIFY(!limiter.isAllowed(a));
    limiter.withdrawFailure(b, other); // its last failure: the address is forgotten
    // Only a is left, because b's single failure was withdrawn.
    QCOMPARE(limiter.trackedKeys(), 1);
}

void TestRoomsAndLimits::limiterSweepsStaleKeys()
{
    auto now = std::chrono::steady_clock::time_point() + 1h;
    RateLimiter limiter(10, 60s, [&now] { return now; });
    // A hundred keys, each with one failure at t0. After 61 s none of them is in the window.
    for (int i = 0; i < 100; ++i)
        limiter.recordFailure(QStringLiteral("stale-%1").arg(i));
    now += 61s;
    for (int i = 0; i < 10; ++i)
        limiter.recordFailure(QStringLiteral("fresh"));
    // sweep drops every key with no failure inside the window and keeps fresh. fresh still holds
    // ten failures, so it stays blocked.
    limiter.sweep();
    QCOMPARE(limiter.trackedKeys(), 1);
    QVERIFY(!limiter.isAllowed(QStringLiteral("fresh")));
    // 61 s later the failures for fresh have expired too, so the sweep empties the limiter.
    now += 61s;
    limiter.sweep();
    QCOMPARE(limiter.trackedKeys(), 0);
}

QTEST_GUILESS_MAIN(TestRoomsAndLimits)
#include "tst_rooms_and_limits.moc"
