// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/pin_proof.h"

#include <QRegularExpression>
#include <QTest>

// Checks PinProof::compute against fixed hex results for a PIN and salt pair, and that
// PinProof::generateSalt gives distinct 32-character lowercase hex strings.
class TestPinProof : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesKnownValues_data();
    void matchesKnownValues();
    void saltsAreFreshLowerHex();
};

void TestPinProof::matchesKnownValues_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("proof");
    const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
    // Reference values from an independent HMAC-SHA-256 implementation.
    QTest::newRow("leading zero kept")
        << "012345" << salt << "885120cdddbee663d2fbdab9455047977a6b9721e250611a854247689081dea2";
    // Same salt, PIN without its leading zero: the proof must differ, so the PIN is hashed as its
    // text and "012345" is never read as the number 12345.
    QTest::newRow("without the zero differs")
        << "12345" << salt << "356c571e4cddb6000e4b986f4b0ad5efacf02c913a5dc20ec297984a688a32ec";
}

void TestPinProof::matchesKnownValues()
{
    QFETCH(QString, pin);
    QFETCH(QString, salt);
    QFETCH(QString, proof);
    QCOMPARE(PinProof::compute(pin, salt), proof);
    // Over the salt's 16 raw bytes instead of its text the value would be this one; never ours.
    QVERIFY(PinProof::compute(pin, salt) !=
            QStringLiteral("0905e36e2c7ef90b2b518e853888e6da7d32fe25809f29ba732f421b4ea1c3c4"));
}

void TestPinProof::saltsAreFreshLowerHex()
{
    // Anchored at both ends, so an uppercase digit, any extra character or a length other than 32
    // makes the match fail.
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString salt = PinProof::generateSalt();
        QVERIFY2(shape.match(salt).hasMatch(), qPrintable(salt));
        seen.insert(salt);
    }
    // The set drops duplicates, so 200 means no two salts of the 200 were equal; a single repeat
    // would leave 199.
    QCOMPARE(seen.size(), 200);
}

QTEST_GUILESS_MAIN(TestPinProof)
#include "tst_pin_proof.moc"
