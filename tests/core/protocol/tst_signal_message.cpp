// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/signal_message.h"

#include <QMetaEnum>
#include <QTest>

using glimmora::Json;
using namespace Qt::StringLiterals;

// Covers SignalMessage parsing and re-encoding, the fixed member order of encode, payload
// pass-through, UTF-8 and escaping, and the mapping between MessageType and its wire names.
class TestSignalMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesOrRejects_data();
    void parsesOrRejects();
    void encodesInFixedOrder();
    void encodesOnlyPresentMembers();
    void payloadRoundTripsUnchanged_data();
    void payloadRoundTripsUnchanged();
    void encodesTextAsUtf8AndEscapesControls();
    void everyTypeRoundTripsThroughItsWireName();
    void wireNamesAreDistinct();
    void unknownTypesKeepTheirText_data();
    void unknownTypesKeepTheirText();
};

void TestSignalMessage::parsesOrRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("type");
    // The expected toString output after parsing; rejected rows leave type and reencoded empty.
    QTest::addColumn<QString>("reencoded");

    QTest::newRow("regen") << QByteArray(R"({"type":"regen"})") << true << "regen"
                           << R"({"type":"regen"})";
    // A message with no type is still accepted and becomes type "error", so a bare reason can be
    // read; re-encoding writes "type" first.
    QTest::newRow("missing type is error")
        << QByteArray(R"({"reason":"bad-pin"})") << true << "error"
        << R"({"type":"error","reason":"bad-pin"})";
    // A null type is treated as a missing one and also becomes "error".
    QTest::newRow("null type is error") << QByteArray(R"({"type":null})") << true << "error"
                                        << R"({"type":"error"})";
    // A null optional member is the same as an absent one, so it is left out when re-encoded.
    QTest::newRow("null to equals missing to")
        << QByteArray(R"({"type":"answer","to":null})") << true << "answer"
        << R"({"type":"answer"})";
    // Unknown keys are accepted but not kept: the re-encoded text holds only known members, even
    // when an unknown one holds nested JSON.
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"x":1,"type":"ice","extra":{"a":[1]}})") << true << "ice"
        << R"({"type":"ice"})";
    // Input order does not matter: encode writes type, from, to, name, pin, roomId, reason,
    // payload in that order, while the key order inside payload (z before a) is kept.
    QTest::newRow("order normalised")
        << QByteArray(
               R"({"payload":{"z":1,"a":2},"reason":"r","roomId":"x","pin":"1","name":"n","to":"t","from":"f","type":"t"})")
        << true << "t"
        << R"({"type":"t","from":"f","to":"t","name":"n","pin":"1","roomId":"x","reason":"r","payload":{"z":1,"a":2}})";
    QTest::newRow("null payload dropped")
        << QByteArray(R"({"type":"a","payload":null})") << true << "a"
        << R"({"type":"a"})";
    QTest::newRow("whitespace around") << QByteArray(" \n{ \"type\" : \"a\" }\t") << true << "a"
                                       << R"({"type":"a"})";

    // A known member of the wrong JSON kind rejects the whole message; a numeric pin such as
    // 123456 is not turned into text.
    for (const char *bad : {R"({"type":5})", R"({"type":true})", R"({"type":{}})", R"({"type":[]})",
                            R"({"type":"a","from":1})", R"({"type":"a","to":false})",
                            R"({"type":"a","name":[]})", R"({"type":"a","pin":123456})",
                            R"({"type":"a","roomId":{}})", R"({"type":"a","reason":0.5})"})
        QTest::newRow(bad) << QByteArray(bad) << false << QString() << QString();
    // Texts that are not exactly one JSON object, or contain bytes that are not valid UTF-8 or an
    // unescaped control character in a string; rows are named by the hex of the text so that the
    // empty and byte-level cases get printable, distinct names.
    for (const char *bad : {"", "not json", "[]", R"([{"type":"a"}])", R"("type")", "42", "true",
                            "null", R"({"type":"a"} trailing)", R"({"type":"a")",
                            "{\"type\":\"\xff\xfe\"}", "{\"type\":\"a\x01\"}"})
        QTest::newRow(QByteArray("reject " + QByteArray(bad).toHex()).constData())
            << QByteArray(bad) << false << QString() << QString();
}

void TestSignalMessage::parsesOrRejects()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    // The view is given the exact byte count, so it covers the whole array.
    const auto message = SignalMessage::tryParse(std::string_view(text.constData(), text.size()));
    QCOMPARE(message.has_value(), parses);
    // Rejected rows stop here and never fetch their empty type and reencoded columns.
    if (!parses)
        return;
    QFETCH(QString, type);
    QFETCH(QString, reencoded);
    QCOMPARE(message->type(), type);
    // The enumeration value must match a table lookup of the type text.
    QCOMPARE(message->messageType(), messageTypeFromWire(type));
    QCOMPARE(message->toString(), reencoded);
    // The QString overload goes through UTF-8 and must agree.
    QCOMPARE(SignalMessage::tryParse(QString::fromUtf8(text))->toString(), reencoded);
}

void TestSignalMessage::encodesInFixedOrder()
{
    // The payload holds b before a and a null value: encode keeps both the insertion order and the
    // null, unlike a null top-level member.
    const SignalMessage message(QStringLiteral("joined"),
                                {.from = QStringLiteral("s1"),
                                 .to = QStringLiteral("s2"),
                                 .name = QStringLiteral("Ofis PC"),
                                 .pin = QStringLiteral("001234"),
                                 .roomId = QStringLiteral("room-0123456789abcdef"),
                                 .reason = QStringLiteral("x"),
                                 .payload = Json{{"b", 1}, {"a", nullptr}}});
    QCOMPARE(QString::fromStdString(message.encode()),
             QStringLiteral(
                 R"({"type":"joined","from":"s1","to":"s2","name":"Ofis PC","pin":"001234",)"
                 R"("roomId":"room-0123456789abcdef","reason":"x","payload":{"b":1,"a":null}})"));
    QCOMPARE(message.toString(), QString::fromStdString(message.encode()));
}

void TestSignalMessage::encodesOnlyPresentMembers()
{
    // With nothing but a type set, only "type" is written.
    QCOMPARE(SignalMessage(QStringLiteral("regen")).encode(), std::string(R"({"type":"regen"})"));
    // An empty text is a value, not an absent member.
    QCOMPARE(SignalMessage(QStringLiteral("joined"), {.name = QString()}).encode(),
             std::string(R"({"type":"joined","name":""})"));
}

void TestSignalMessage::payloadRoundTripsUnchanged_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Any JSON kind is a valid payload, not only objects.
    QTest::newRow("array") << QByteArray("[1,\"two\",{\"3\":null}]");
    QTest::newRow("number") << QByteArray("42");
    QTest::newRow("negative float") << QByteArray("-1.5");
    QTest::newRow("string") << QByteArray("\"sdp\"");
    QTest::newRow("bool") << QByteArray("false");
    QTest::newRow("nested order kept")
        << QByteArray(R"({"sdp":null,"type":"offer","z":{"y":1,"x":2}})");
}

void TestSignalMessage::payloadRoundTripsUnchanged()
{
    QFETCH(QByteArray, payload);
    // Built by hand with no spaces and payload right after type, the order encode uses, so the
    // comparison can be byte for byte.
    const QByteArray text = R"({"type":"offer","payload":)" + payload + "}";
    const auto message = SignalMessage::tryParse(std::string_view(text.constData(), text.size()));
    QVERIFY(message);
    // Equal bytes show that number forms such as 42 and -1.5 and the nested key order survive
    // parse and encode.
    QCOMPARE(QByteArray::fromStdString(message->encode()), text);
}

void TestSignalMessage::encodesTextAsUtf8AndEscapesControls()
{
    const SignalMessage message(QStringLiteral("joined"),
                                {.name = QString::fromUtf8("Çağrı\t\"PC\"\n")});
    QCOMPARE(
        QByteArray::fromStdString(message.encode()),
        QByteArray(
            "{\"type\":\"joined\",\"name\":\"\xc3\x87\x61\xc4\x9fr\xc4\xb1\\t\\\"PC\\\"\\n\"}"));
    // A lone surrogate cannot be UTF-8; encoding must still produce valid JSON rather than throw.
    const SignalMessage broken(QStringLiteral("joined"), {.name = QString(QChar(0xD800))});
    // Only that the output parses is checked; what stands in for the surrogate is not.
    QVERIFY(SignalMessage::tryParse(broken.encode()));
}

void TestSignalMessage::everyTypeRoundTripsThroughItsWireName()
{
    // Walks the enumeration itself, not the table: a type added without a wire name shows here.
    const QMetaEnum types = QMetaEnum::fromType<MessageType>();
    // More than one key keeps the loop from passing with nothing to check.
    QVERIFY(types.keyCount() > 1);
    for (int i = 0; i < types.keyCount(); ++i) {
        const auto type = MessageType(types.value(i));
        const QStringView name = wireName(type);
        // Unknown has no wire name, so it is checked for an empty one and skipped.
        if (type == MessageType::Unknown) {
            QVERIFY(name.isEmpty());
            continue;
        }
        QVERIFY2(!name.isEmpty(), types.key(i));
        QCOMPARE(messageTypeFromWire(name), type);
        // Built from the enumeration, the message takes its type text from wireName.
        const SignalMessage message(type, {.from = u"s1"_s});
        QCOMPARE(message.type(), name.toString());
        QCOMPARE(message.messageType(), type);
        const auto parsed = SignalMessage::tryParse(message.encode());
        QVERIFY(parsed);
        QCOMPARE(parsed->messageType(), type);
        // Full equality after the round trip, the from member included.
        QCOMPARE(*parsed, message);
    }
}

void TestSignalMessage::wireNamesAreDistinct()
{
    // Each pair in the table is compared once, so both types and names are unique and wireName and
    // messageTypeFromWire are inverses over the table.
    for (size_t i = 0; i < messageTypeNames.size(); ++i) {
        QVERIFY(messageTypeNames[i].type != MessageType::Unknown);
        QVERIFY(!messageTypeNames[i].name.isEmpty());
        for (size_t j = i + 1; j < messageTypeNames.size(); ++j) {
            QVERIFY2(messageTypeNames[i].type != messageTypeNames[j].type,
                     qPrintable(messageTypeNames[j].name.toString()));
            QVERIFY2(messageTypeNames[i].name != messageTypeNames[j].name,
                     qPrintable(messageTypeNames[j].name.toString()));
        }
    }
}

void TestSignalMessage::unknownTypesKeepTheirText_data()
{
    QTest::addColumn<QString>("type");
    // Near misses: matching is exact and case-sensitive, with no trimming or prefix match, and an
    // embedded nul counts as a character.
    QTest::newRow("empty") << QString();
    QTest::newRow("other case") << u"Offer"_s;
    QTest::newRow("trailing space") << u"ice "_s;
    QTest::newRow("longer") << u"regenerate"_s;
    QTest::newRow("prefix") << u"pai"_s;
    QTest::newRow("embedded nul") << u"pin"_s + QChar(0);
    QTest::newRow("newer message") << u"bye"_s;
}

void TestSignalMessage::unknownTypesKeepTheirText()
{
    QFETCH(QString, type);
    QCOMPARE(messageTypeFromWire(type), MessageType::Unknown);
    // Parsed, it stays a message: its text goes out again unchanged, wherever it is handed on.
    const SignalMessage message(type, {.payload = Json{{"n", 1}}});
    QCOMPARE(message.messageType(), MessageType::Unknown);
    const auto parsed = SignalMessage::tryParse(message.encode());
    QVERIFY(parsed);
    QCOMPARE(parsed->messageType(), MessageType::Unknown);
    QCOMPARE(parsed->type(), type);
    // Equal encodings mean an unknown type is handed on exactly as received.
    QCOMPARE(parsed->encode(), message.encode());
}

QTEST_GUILESS_MAIN(TestSignalMessage)
#include "tst_signal_message.moc"
