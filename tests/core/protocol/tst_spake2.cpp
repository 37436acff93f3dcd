// SPAKE2 on P-256: the RFC 9382 test vectors, agreement and disagreement, refused shares, and
// what a recorded run gives someone who wants the PIN.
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
    {"server", "client",
     "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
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
    {"", "client",
     "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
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
    {"server", "",
     "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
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
    {"", "",
     "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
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

const QByteArray salt = QByteArrayLiteral("test salt");
// Cheap enough for many scalars; the cost only changes how w is made, not the exchange.
const Spake2::PasswordCost cheap{2, 1, 1};

QByteArray scalarOf(const char *pin)
{
    return Spake2::passwordScalar(pin, salt, cheap);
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
    void refusesSharesThatAreNoPoint_data();
    void refusesSharesThatAreNoPoint();
    void passwordScalarIsTheTextsOwn();
    void recordedRunGivesNothingToTestPinsAgainst();
};

void TestSpake2::rfcVectors_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("asA");
    for (int i = 0; i < int(std::size(vectors)); ++i) {
        const QByteArray label = "A='" + QByteArray(vectors[i].idA) + "' B='" + vectors[i].idB + "'";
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
    QCOMPARE(party.transcript().toHex(), QByteArray(v.tt));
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
    QTest::newRow("one digit off") << QByteArray("482913") << QByteArray("482914") << QByteArray()
                                   << false;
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

void TestSpake2::refusesSharesThatAreNoPoint_data()
{
    QTest::addColumn<QByteArray>("share");
    Spake2 other(Spake2::Role::B, scalarOf("111111"), "sender", "receiver");
    const QByteArray good = other.share();
    QByteArray offCurve = good;
    offCurve[64] = char(offCurve[64] ^ 0x01);
    QByteArray compressed = good.left(33);
    compressed[0] = 0x02;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("point off the curve") << offCurve;
    QTest::newRow("one byte short") << good.left(64);
    QTest::newRow("compressed form") << compressed;
    QTest::newRow("zeros") << QByteArray(65, '\0');
}

void TestSpake2::refusesSharesThatAreNoPoint()
{
    QFETCH(QByteArray, share);
    Spake2 a(Spake2::Role::A, scalarOf("111111"), "sender", "receiver");
    QVERIFY(!a.finish(share));
    QVERIFY(!a.isFinished());
    QVERIFY(!a.verifyPeerConfirmation(QByteArray(32, '\0')));
    QVERIFY(a.sharedKey().isEmpty());
}

void TestSpake2::passwordScalarIsTheTextsOwn()
{
    const QByteArray w = Spake2::passwordScalar("012345", salt);
    QCOMPARE(w.size(), 32);
    QCOMPARE(Spake2::passwordScalar("012345", salt), w);
    QVERIFY(Spake2::passwordScalar("12345", salt) != w);
    QVERIFY(Spake2::passwordScalar("012345", "other salt") != w);
    // A scalar that is not 32 bytes makes a party that cannot run.
    QVERIFY(!Spake2(Spake2::Role::A, w.left(31), "a", "b").isValid());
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
