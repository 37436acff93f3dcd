// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// SPAKE2 on P-256: the RFC 9382 test vectors, the PIN's scalar, agreement and disagreement,
// refused shares, what the party leaves its caller, and what a recorded run gives someone who
// wants the PIN.
#include "core/protocol/pairing_v2.h"
#include "core/protocol/pin_proof.h"
#include "core/protocol/spake2.h"

#include <QTest>

namespace {

struct Vector
{
    const char *idA;
    const char *idB;
    const char *w;
    const char *x;
    const char *y;
    const char *pA;
    const char *pB;
    const char *tt;
    const char *ke;
    const char *confirmA;
    const char *confirmB;
};

// RFC 9382 Appendix B (SPAKE2-P256-SHA256-HKDF-HMAC-SHA256, no associated data).
const Vector vectors[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5"
     "f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686"
     "c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7",
     "06000000000000007365727665720600000000000000636c69656e74410000000000000004a56fa8"
     "07caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffd"
     "b1a3e42c9b4e6be662766e1eeb4116988ede5f912c41000000000000000406557e482bd03097ad0c"
     "baa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a115"
     "5cf8f1543ceca528afb591a1e0b741000000000000000412af7e89717850671913e6b469ace67bd9"
     "0a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d97515fbe83"
     "db277b715d332520000000000000002ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042"
     "c97dca461b1a5f",
     "0e0672dc86f8e45565d338b0540abe69",
     "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1"
     "b712be6962498834078262caa5b441ecfa9d4a9485720e918a",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687"
     "d0501862970c64565560cb5671f696048050ca66ca5f8cc7fc",
     "00000000000000000600000000000000636c69656e74410000000000000004a897b769e681c62ac1"
     "c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be69624988340782"
     "62caa5b441ecfa9d4a9485720e918a410000000000000004e0f816fd1c35e22065d5556215c097e7"
     "99390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f6960480"
     "50ca66ca5f8cc7fc4100000000000000048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c8"
     "4148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53d8d3c3a2922e0d837a"
     "a620000000000000000548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2ef"
     "ae",
     "642f05c473c2cd79909f9a841e2f30a7",
     "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad"
     "8ba1d9cbb9a392d2ba309b48bfd7879aefd0f2cea6009763b0",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a"
     "6e83e7d5e729c0732e1b528879c086f39ba0f31a9661bd34db",
     "06000000000000007365727665720000000000000000410000000000000004f88fb71c99bfffaea3"
     "70966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba30"
     "9b48bfd7879aefd0f2cea6009763b04100000000000000040c269d6be017dccb15182ac6bfcd9e2a"
     "14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086f39b"
     "a0f31a9661bd34db41000000000000000445ee233b8ecb51ebd6e7da3f307e88a1616bae21661212"
     "21fdc0dadb986afaf3ec8a988dc9c626fa3b99f58a7ca7c9b844bb3e8dd9554aafc5b53813504c1c"
     "be2000000000000000626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c2"
     "54",
     "005184ff460da2ce59062c87733c299c",
     "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"", "", "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a67659888"
     "9fc28de2950ab8120b79a5ef1ea4c9f44bc98f585634b46d66",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692"
     "dc318250030c6af045cb738bc81ba35b043c3dcb46adf6f58d",
     "00000000000000000000000000000000410000000000000004a65b367a3f613cf9f0654b1b28a1e3"
     "a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9f4"
     "4bc98f585634b46d66410000000000000004589f13218822710d98d8b2123a079041052d9941b9cf"
     "88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba35b043c3dcb46adf6"
     "f58d4100000000000000041a3c03d51b452537ca2a1fea6110353c6d5ed483c4f0f86f4492ca3f37"
     "8d40a994b4477f93c64d928edbbcd3e85a7c709b7ea73ee97986ce3d1438e1355437722000000000"
     "0000007bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "fc6374762ba5cf11f4b2caa08b2cd1b9",
     "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray scalarOf(const char *pin)
{
    return PairingV2::pinScalar(QString::fromUtf8(pin));
}

struct Run
{
    std::unique_ptr<Spake2> a;
    std::unique_ptr<Spake2> b;
    bool finished = false;
};

Run exchange(const char *pinA, const char *pinB, const QByteArray &aad = {})
{
    Run run;
    run.a = std::make_unique<Spake2>(Spake2::Role::A, scalarOf(pinA), "sender", "receiver", aad);
    run.b = std::make_unique<Spake2>(Spake2::Role::B, scalarOf(pinB), "sender", "receiver", aad);
    run.finished = run.a->finish(run.b->share()) && run.b->finish(run.a->share());
    return run;
}

} // namespace

class TestSpake2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfcVectors_data();
    void rfcVectors();
    void partiesAgreeOnlyOnTheSamePin_data();
    void partiesAgreeOnlyOnTheSamePin();
    void pinScalarKnownAnswers_data();
    void pinScalarKnownAnswers();
    void wideBytesAreReducedModuloTheOrder_data();
    void wideBytesAreReducedModuloTheOrder();
    void takesOnlyUncompressedPoints_data();
    void takesOnlyUncompressedPoints();
    void callersCopiesOutliveTheParty();
    void recordedRunGivesNothingToTestPinsAgainst();
};

void TestSpake2::rfcVectors_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("asA");
    for (int i = 0; i < int(std::size(vectors)); ++i) {
        const QByteArray label =
            "A='" + QByteArray(vectors[i].idA) + "' B='" + vectors[i].idB + "'";
        QTest::newRow(QByteArray(label + " as A").constData()) << i << true;
        QTest::newRow(QByteArray(label + " as B").constData()) << i << false;
    }
}

void TestSpake2::rfcVectors()
{
    QFETCH(int, index);
    QFETCH(bool, asA);
    const Vector &v = vectors[index];
    Spake2 party(asA ? Spake2::Role::A : Spake2::Role::B, hex(v.w), v.idA, v.idB, {},
                 hex(asA ? v.x : v.y));
    QVERIFY(party.isValid());
    QCOMPARE(party.share().toHex(), QByteArray(asA ? v.pA : v.pB));
    QVERIFY(party.finish(hex(asA ? v.pB : v.pA)));
    // TT (and K and w in it) is not kept for a look: Ke is its hash's first half and both MACs
    // are over all of it, so these three fail with any byte of it.
    QCOMPARE(party.sharedKey().toHex(), QByteArray(v.ke));
    QCOMPARE(party.confirmation().toHex(), QByteArray(asA ? v.confirmA : v.confirmB));
    QVERIFY(party.verifyPeerConfirmation(hex(asA ? v.confirmB : v.confirmA)));
    // Its own MAC reflected back is not the peer's.
    QVERIFY(!party.verifyPeerConfirmation(hex(asA ? v.confirmA : v.confirmB)));
}

void TestSpake2::partiesAgreeOnlyOnTheSamePin_data()
{
    QTest::addColumn<QByteArray>("pinA");
    QTest::addColumn<QByteArray>("pinB");
    QTest::addColumn<QByteArray>("aadB");
    QTest::addColumn<bool>("agree");
    QTest::newRow("same PIN") << QByteArray("482913") << QByteArray("482913") << QByteArray()
                              << true;
    QTest::newRow("one digit off")
        << QByteArray("482913") << QByteArray("482914") << QByteArray() << false;
    QTest::newRow("leading zero dropped")
        << QByteArray("012345") << QByteArray("12345") << QByteArray() << false;
    // The associated data carries the certificate fingerprint: another one fails confirmation.
    QTest::newRow("same PIN, other associated data")
        << QByteArray("482913") << QByteArray("482913") << QByteArray("other") << false;
}

void TestSpake2::partiesAgreeOnlyOnTheSamePin()
{
    QFETCH(QByteArray, pinA);
    QFETCH(QByteArray, pinB);
    QFETCH(QByteArray, aadB);
    QFETCH(bool, agree);
    Spake2 a(Spake2::Role::A, scalarOf(pinA), "sender", "receiver");
    Spake2 b(Spake2::Role::B, scalarOf(pinB), "sender", "receiver", aadB);
    QVERIFY(a.finish(b.share()));
    QVERIFY(b.finish(a.share()));
    QCOMPARE(b.verifyPeerConfirmation(a.confirmation()), agree);
    QCOMPARE(a.verifyPeerConfirmation(b.confirmation()), agree);
    if (aadB.isEmpty())
        QCOMPARE(a.sharedKey() == b.sharedKey(), agree);
    QCOMPARE(a.sharedKey().size(), 16);
    QCOMPARE(a.confirmation().size(), 32);
}

// The values the browser page's script must reproduce (it derives w with its platform's HKDF):
// computed apart from this code, with Python's hmac and hashlib for HKDF-SHA-256 (and checked
// against OpenSSL's "openssl kdf ... HKDF"), then int.from_bytes(okm, "big") % n.
void TestSpake2::pinScalarKnownAnswers_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QByteArray>("w");
    QTest::newRow("123456") << QStringLiteral("123456")
                            << QByteArray("e08e965611e55b3c193d2f757579c823"
                                          "c19b02b4a0262f8df63da4cfa12cebf2");
    QTest::newRow("000000") << QStringLiteral("000000")
                            << QByteArray("8d72435b87973f9e89a0067d10a4acc7"
                                          "f21db29e863a92c31ed272ac4f18ea01");
    QTest::newRow("012345") << QStringLiteral("012345")
                            << QByteArray("490e0a242ef014eb8e748b54518f4299"
                                          "bc5d256b5b0145236878114469438b50");
    QTest::newRow("999999") << QStringLiteral("999999")
                            << QByteArray("668f1f2b66f7bf1c22b3d0d8aa2bded7"
                                          "664c33c5cf57eb3223c164cc0fdf1c9f");
    // The PIN's UTF-8 bytes, not its code units: Arabic-Indic digits three, four, five.
    QTest::newRow("non-ASCII digits") << QStringLiteral("\u0663\u0664\u0665")
                                      << QByteArray("d7307073bbdf1e057fc044a7aaa75730"
                                                    "9bd5ffe498a66c36b0a13359a6742569");
    QTest::newRow("empty") << QString()
                           << QByteArray("89673fdecca20ab70ee857c683202bc1"
                                         "c8f5aa544030144e1fe8074327543077");
}

void TestSpake2::pinScalarKnownAnswers()
{
    QFETCH(QString, pin);
    QFETCH(QByteArray, w);
    QCOMPARE(PairingV2::pinScalar(pin).toHex(), w);
}

void TestSpake2::wideBytesAreReducedModuloTheOrder_data()
{
    const QByteArray order("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    QTest::addColumn<QByteArray>("wide");
    QTest::addColumn<QByteArray>("w");
    QTest::newRow("the order itself") << QByteArray(16, '0') + order << QByteArray(64, '0');
    QTest::newRow("the order plus five")
        << QByteArray(16, '0') + order.left(62) + "56" << QByteArray(63, '0') + "5";
    // (2^320 - 1) mod n: a reduction, not the low or the high 32 bytes.
    QTest::newRow("all ones") << QByteArray(80, 'f')
                              << QByteArray("fffffffe00000001431905529c0166cd"
                                            "22159165b6faae70f756a571fc632550");
    QTest::newRow("32 bytes") << QByteArray(64, '1') << QByteArray();
    QTest::newRow("41 bytes") << QByteArray(82, '1') << QByteArray();
}

void TestSpake2::wideBytesAreReducedModuloTheOrder()
{
    QFETCH(QByteArray, wide);
    QFETCH(QByteArray, w);
    QCOMPARE(Spake2::passwordScalar(QByteArray::fromHex(wide)).toHex(), w);
    // A scalar that is not 32 bytes makes a party that cannot run.
    QVERIFY(!Spake2(Spake2::Role::A, scalarOf("012345").left(31), "a", "b").isValid());
}

// The encodings a peer could send for one valid point, and some that are no point at all. Only
// the uncompressed one is taken: OpenSSL's decoder also takes the hybrid form (0x06 or 0x07 by
// the parity of y, then x and y), which is the same length.
void TestSpake2::takesOnlyUncompressedPoints_data()
{
    QTest::addColumn<QByteArray>("share");
    QTest::addColumn<bool>("taken");
    Spake2 other(Spake2::Role::B, scalarOf("111111"), "sender", "receiver");
    const QByteArray good = other.share();
    const bool oddY = good.back() & 1;
    const auto withPrefix = [](QByteArray bytes, char prefix) {
        bytes[0] = prefix;
        return bytes;
    };
    QByteArray offCurve = good;
    offCurve[64] = char(offCurve[64] ^ 0x01);

    QTest::newRow("uncompressed (0x04)") << good << true;
    QTest::newRow("hybrid, y's parity") << withPrefix(good, oddY ? 0x07 : 0x06) << false;
    QTest::newRow("hybrid, other parity") << withPrefix(good, oddY ? 0x06 : 0x07) << false;
    QTest::newRow("compressed, 33 bytes") << withPrefix(good.left(33), oddY ? 0x03 : 0x02) << false;
    QTest::newRow("compressed prefix, 65 bytes") << withPrefix(good, oddY ? 0x03 : 0x02) << false;
    QTest::newRow("one byte short") << good.left(64) << false;
    QTest::newRow("one byte more") << good + '\0' << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("identity (0x00)") << QByteArray(1, '\0') << false;
    QTest::newRow("zeros") << QByteArray(65, '\0') << false;
    QTest::newRow("0x04 and zeros") << withPrefix(QByteArray(65, '\0'), 0x04) << false;
    QTest::newRow("point off the curve") << offCurve << false;
    // (0, y) is a point of P-256; written with x = p instead of 0 it is the same point in an
    // encoding that is not reduced, which OpenSSL refuses.
    const QByteArray y0("66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4");
    QTest::newRow("x = 0") << QByteArray::fromHex("04" + QByteArray(64, '0') + y0) << true;
    QTest::newRow("x = 0 written as x = p")
        << QByteArray::fromHex(
               "04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff" + y0)
        << false;
}

void TestSpake2::takesOnlyUncompressedPoints()
{
    QFETCH(QByteArray, share);
    QFETCH(bool, taken);
    Spake2 a(Spake2::Role::A, scalarOf("111111"), "sender", "receiver");
    QCOMPARE(a.finish(share), taken);
    QCOMPARE(a.isFinished(), taken);
    QCOMPARE(a.sharedKey().size(), taken ? 16 : 0);
    QCOMPARE(a.confirmation().size(), taken ? 32 : 0);
    if (!taken)
        QVERIFY(!a.verifyPeerConfirmation(QByteArray(32, '\0')));
}

// The party wipes its secrets, and only its own: the receiver's server keeps w per PIN and hands
// the same bytes to every run, and the key and MAC are handed on after the party is gone.
// Wiping in place a buffer that a caller shares would break the receiver's next pairing.
void TestSpake2::callersCopiesOutliveTheParty()
{
    const QByteArray cached = scalarOf("482913");
    const QByteArray cachedHex = cached.toHex();
    auto b = std::make_unique<Spake2>(Spake2::Role::B, cached, "sender", "receiver");
    QByteArray shareA;
    QByteArray keyA;
    QByteArray confirmA;
    {
        Spake2 a(Spake2::Role::A, cached, "sender", "receiver");
        QVERIFY(a.finish(b->share()));
        shareA = a.share();
        keyA = a.sharedKey();
        confirmA = a.confirmation();
    }
    QVERIFY(b->finish(shareA));
    QVERIFY(b->verifyPeerConfirmation(confirmA));
    QCOMPARE(b->sharedKey(), keyA);
    const QByteArray keyB = b->sharedKey();
    b.reset();
    QCOMPARE(keyB, keyA);
    QCOMPARE(cached.toHex(), cachedHex);

    // The next run from the same cached bytes.
    Spake2 a(Spake2::Role::A, cached, "sender", "receiver");
    Spake2 next(Spake2::Role::B, cached, "sender", "receiver");
    QVERIFY(a.finish(next.share()) && next.finish(a.share()));
    QVERIFY(next.verifyPeerConfirmation(a.confirmation()));
}

// Someone who recorded a whole run (both shares, both confirmation MACs, the identities) wants
// the PIN. Against PIN proofs that works: one recorded proof is a verifier, HMAC(PIN, salt) is
// recomputed for each of the 10^6 candidates, and the one that matches is the PIN (shown first,
// so the search itself is known to find what there is to find).
//
// Against SPAKE2 there is no such function. Each candidate gives a w, but the confirmation MACs
// are keyed from K = x*y*G: computing K from a share needs the other party's ephemeral scalar,
// which never left it (and is wiped once used), and getting it from the shares is a discrete
// logarithm. So every candidate PIN is consistent with the record and none can be checked. The
// test shows the two facts that make this so: the recorded messages contain no value that a
// candidate PIN and the public record determine (the whole PIN space is walked, the same way as
// for the PIN proof), and with the right PIN but another ephemeral scalar the recomputed MAC is
// a different one, so even the right PIN does not reproduce the recorded MAC without a live run.
void TestSpake2::recordedRunGivesNothingToTestPinsAgainst()
{
    const char *pin = "738201";
    const QString proofSalt = PinProof::generateSalt();
    const QString recordedProof = PinProof::compute(QString::fromLatin1(pin), proofSalt);

    Run run = exchange(pin, pin);
    QVERIFY(run.finished);
    QVERIFY(run.b->verifyPeerConfirmation(run.a->confirmation()));
    const QList<QByteArray> record = {run.a->share(), run.b->share(), run.a->confirmation(),
                                      run.b->confirmation()};

    QStringList pinProofHits;
    int spakeHits = 0;
    const QByteArray recorded = record.join();
    for (int candidate = 0; candidate < 1000000; ++candidate) {
        const QString text = QStringLiteral("%1").arg(candidate, 6, 10, QLatin1Char('0'));
        if (PinProof::compute(text, proofSalt) == recordedProof)
            pinProofHits << text;
        // What a candidate gives without an ephemeral scalar: a keyed hash of the recorded
        // messages under it, the way the PIN proof is made. No recorded message is one.
        if (record.contains(Spake2::hmacSha256(text.toLatin1(), recorded)))
            ++spakeHits;
    }
    QCOMPARE(pinProofHits, QStringList{QString::fromLatin1(pin)});
    QCOMPARE(spakeHits, 0);

    // The right PIN with the recorded receiver share but an ephemeral scalar of our own: a valid
    // run on our side, and still not the recorded MAC.
    Spake2 replay(Spake2::Role::A, scalarOf(pin), "sender", "receiver");
    QVERIFY(replay.finish(run.b->share()));
    QVERIFY(replay.confirmation() != run.a->confirmation());
    QVERIFY(!run.b->verifyPeerConfirmation(replay.confirmation()));
}

QTEST_APPLESS_MAIN(TestSpake2)
#include "tst_spake2.moc"
