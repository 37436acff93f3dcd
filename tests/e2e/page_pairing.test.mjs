// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The page's pairing code in node, without a browser: SPAKE2 against RFC 9382's vectors and the
// application's PIN scalar, the page's run against a receiver that knows the PIN and against
// ones that do not play fair, and the committed bundle against what its sources build.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';

import { p256 } from '@noble/curves/nist.js';

import { BUNDLE, bundlePage } from '../../scripts/bundle-page.mjs';
import {
  PairingFailure,
  SenderPairing,
  TEXTS,
  socketUrl,
} from '../../src/core/server/page/pairing.mjs';
import { Role, Spake2, pinScalar, toHex, utf8 } from '../../src/core/server/page/spake2.mjs';
import { randomNonce, receiverAnswer } from './pairing_peer.mjs';

const RFC_VECTORS = [
  {
    idA: 'server',
    idB: 'client',
    w: '2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f',
    x: '43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729',
    y: 'dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be',
    pA:
      '04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5'
      + 'f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c',
    pB:
      '0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686'
      + 'c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7',
    tt:
      '06000000000000007365727665720600000000000000636c69656e74410000000000000004a56fa8'
      + '07caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffd'
      + 'b1a3e42c9b4e6be662766e1eeb4116988ede5f912c41000000000000000406557e482bd03097ad0c'
      + 'baa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a115'
      + '5cf8f1543ceca528afb591a1e0b741000000000000000412af7e89717850671913e6b469ace67bd9'
      + '0a4df8ce45c2af19010175e37eed69f75897996d539356e2fa6a406d528501f907e04d97515fbe83'
      + 'db277b715d332520000000000000002ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042'
      + 'c97dca461b1a5f',
    ke: '0e0672dc86f8e45565d338b0540abe69',
    confirmA: '58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0',
    confirmB: 'd3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b',
  },
  {
    idA: '',
    idB: 'client',
    w: '0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae',
    x: '403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b',
    y: '903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065',
    pA:
      '04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1'
      + 'b712be6962498834078262caa5b441ecfa9d4a9485720e918a',
    pB:
      '04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687'
      + 'd0501862970c64565560cb5671f696048050ca66ca5f8cc7fc',
    tt:
      '00000000000000000600000000000000636c69656e74410000000000000004a897b769e681c62ac1'
      + 'c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be69624988340782'
      + '62caa5b441ecfa9d4a9485720e918a410000000000000004e0f816fd1c35e22065d5556215c097e7'
      + '99390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f6960480'
      + '50ca66ca5f8cc7fc4100000000000000048f83ec9f6e4f87cc6f9dc740bdc2769725f923364f01c8'
      + '4148c049a39a735ebda82eac03e00112fd6a5710682767cff5361f7e819e53d8d3c3a2922e0d837a'
      + 'a620000000000000000548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2ef'
      + 'ae',
    ke: '642f05c473c2cd79909f9a841e2f30a7',
    confirmA: '47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b',
    confirmB: '3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df',
  },
  {
    idA: 'server',
    idB: '',
    w: '626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254',
    x: '07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633',
    y: 'b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16',
    pA:
      '04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad'
      + '8ba1d9cbb9a392d2ba309b48bfd7879aefd0f2cea6009763b0',
    pB:
      '040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a'
      + '6e83e7d5e729c0732e1b528879c086f39ba0f31a9661bd34db',
    tt:
      '06000000000000007365727665720000000000000000410000000000000004f88fb71c99bfffaea3'
      + '70966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba30'
      + '9b48bfd7879aefd0f2cea6009763b04100000000000000040c269d6be017dccb15182ac6bfcd9e2a'
      + '14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c086f39b'
      + 'a0f31a9661bd34db41000000000000000445ee233b8ecb51ebd6e7da3f307e88a1616bae21661212'
      + '21fdc0dadb986afaf3ec8a988dc9c626fa3b99f58a7ca7c9b844bb3e8dd9554aafc5b53813504c1c'
      + 'be2000000000000000626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c2'
      + '54',
    ke: '005184ff460da2ce59062c87733c299c',
    confirmA: 'bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2',
    confirmB: 'c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec',
  },
  {
    idA: '',
    idB: '',
    w: '7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca',
    x: '8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473',
    y: 'd7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53',
    pA:
      '04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a67659888'
      + '9fc28de2950ab8120b79a5ef1ea4c9f44bc98f585634b46d66',
    pB:
      '04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692'
      + 'dc318250030c6af045cb738bc81ba35b043c3dcb46adf6f58d',
    tt:
      '00000000000000000000000000000000410000000000000004a65b367a3f613cf9f0654b1b28a1e3'
      + 'a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea4c9f4'
      + '4bc98f585634b46d66410000000000000004589f13218822710d98d8b2123a079041052d9941b9cf'
      + '88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81ba35b043c3dcb46adf6'
      + 'f58d4100000000000000041a3c03d51b452537ca2a1fea6110353c6d5ed483c4f0f86f4492ca3f37'
      + '8d40a994b4477f93c64d928edbbcd3e85a7c709b7ea73ee97986ce3d1438e1355437722000000000'
      + '0000007bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca',
    ke: 'fc6374762ba5cf11f4b2caa08b2cd1b9',
    confirmA: 'dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca',
    confirmB: 'd0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175',
  },
];

// RFC 9382's N for P-256.
const N_HEX = '03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49';

function hex(text) {
  return Uint8Array.from(text.match(/../g) ?? [], (byte) => parseInt(byte, 16));
}

describe('SPAKE2 as the page computes it', () => {
  it('reproduces RFC 9382 Appendix B as A and as B', () => {
    for (const v of RFC_VECTORS) {
      for (const asA of [true, false]) {
        const label = `A='${v.idA}' B='${v.idB}' as ${asA ? 'A' : 'B'}`;
        const party = new Spake2(asA ? Role.A : Role.B, hex(v.w), utf8(v.idA), utf8(v.idB),
                                 new Uint8Array(0), hex(asA ? v.x : v.y));
        assert.equal(toHex(party.share), asA ? v.pA : v.pB, label);
        assert.equal(party.finish(hex(asA ? v.pB : v.pA)), true, label);
        assert.equal(toHex(party.transcript), v.tt, label);
        assert.equal(toHex(party.sharedKey), v.ke, label);
        assert.equal(toHex(party.confirmation), asA ? v.confirmA : v.confirmB, label);
        assert.equal(party.verifyPeerConfirmation(hex(asA ? v.confirmB : v.confirmA)), true, label);
        // Its own MAC reflected back is not the peer's.
        assert.equal(party.verifyPeerConfirmation(hex(asA ? v.confirmA : v.confirmB)), false, label);
      }
    }
  });

  it('makes the PIN scalar as the application does', () => {
    // The known answers of the application's PairingV2::pinScalar (tst_spake2.cpp): HKDF-SHA-256
    // (salt "glimmora pin v2", info "glimmora pin scalar", 40 bytes) mod the group order.
    const known = [
      ['123456', 'e08e965611e55b3c193d2f757579c823c19b02b4a0262f8df63da4cfa12cebf2'],
      ['000000', '8d72435b87973f9e89a0067d10a4acc7f21db29e863a92c31ed272ac4f18ea01'],
      ['012345', '490e0a242ef014eb8e748b54518f4299bc5d256b5b0145236878114469438b50'],
      ['999999', '668f1f2b66f7bf1c22b3d0d8aa2bded7664c33c5cf57eb3223c164cc0fdf1c9f'],
      // The PIN's UTF-8 bytes, not its code units: Arabic-Indic digits three, four, five.
      ['\u0663\u0664\u0665', 'd7307073bbdf1e057fc044a7aaa757309bd5ffe498a66c36b0a13359a6742569'],
      ['', '89673fdecca20ab70ee857c683202bc1c8f5aa544030144e1fe8074327543077'],
    ];
    for (const [pin, w] of known) assert.equal(toHex(pinScalar(pin)), w, JSON.stringify(pin));
  });

  it('agrees only on the same PIN, identities and associated data', () => {
    const base = { pinB: '482913', idB: 'glimmora receiver ', aadB: 'glimmora pairing v2 n1' };
    const cases = [
      ['same everything', {}, true],
      ['one digit off', { pinB: '482914' }, false],
      ['leading zero dropped', { pinB: '82913' }, false],
      // What a receiver bound to its certificate computes: not what an unbound page does.
      ['receiver identity with a fingerprint', { idB: 'glimmora receiver ' + 'ab'.repeat(32) }, false],
      ['another connection\'s nonce', { aadB: 'glimmora pairing v2 n2' }, false],
    ];
    for (const [label, change, agree] of cases) {
      const b = { ...base, ...change };
      const a = new Spake2(Role.A, pinScalar('482913'), utf8('glimmora sender WebBrowser'),
                           utf8('glimmora receiver '), utf8('glimmora pairing v2 n1'));
      const r = new Spake2(Role.B, pinScalar(b.pinB), utf8('glimmora sender WebBrowser'), utf8(b.idB),
                           utf8(b.aadB));
      assert.equal(a.finish(r.share), true, label);
      assert.equal(r.finish(a.share), true, label);
      assert.equal(a.verifyPeerConfirmation(r.confirmation), agree, label);
      assert.equal(r.verifyPeerConfirmation(a.confirmation), agree, label);
    }
  });

  it('refuses shares that are not the uncompressed form of a point of the group', () => {
    const w = pinScalar('111111');
    const good = new Spake2(Role.B, pinScalar('222222'), utf8('a'), utf8('b')).share;
    const offCurve = Uint8Array.from(good);
    offCurve[64] ^= 0x01;
    const compressed = Uint8Array.from(good.subarray(0, 33));
    compressed[0] = 0x02 | (good[64] & 1);
    const wrongPrefix = Uint8Array.from(good);
    wrongPrefix[0] = 0x06; // the hybrid form of other encoders
    const cases = [
      ['empty', new Uint8Array(0)],
      ['one byte short', good.subarray(0, 64)],
      ['one byte long', Uint8Array.from([...good, 0])],
      ['compressed form', compressed],
      ['hybrid prefix', wrongPrefix],
      ['point off the curve', offCurve],
      ['zeros', new Uint8Array(65)],
      ['the identity\'s one-byte form', Uint8Array.of(0)],
      // A share that unmasks to the identity, which would make K the identity.
      ['w*N', p256.Point.fromHex(N_HEX).multiply(BigInt('0x' + toHex(w))).toBytes(false)],
      ['not bytes', toHex(good)],
    ];
    for (const [label, share] of cases) {
      const a = new Spake2(Role.A, w, utf8('a'), utf8('b'));
      assert.equal(a.finish(share), false, label);
      assert.equal(a.isFinished(), false, label);
      assert.equal(a.sharedKey, null, label);
      assert.equal(a.verifyPeerConfirmation(new Uint8Array(32)), false, label);
    }
    // The same party takes a usable share afterwards.
    const a = new Spake2(Role.A, w, utf8('a'), utf8('b'));
    assert.equal(a.finish(offCurve), false);
    assert.equal(a.finish(good), true);
  });

  it('overwrites its secrets when wiped', () => {
    const party = new Spake2(Role.A, pinScalar('482913'), utf8('a'), utf8('b'));
    const peer = new Spake2(Role.B, pinScalar('482913'), utf8('a'), utf8('b'));
    assert.equal(party.finish(peer.share), true);
    const held = [party.transcript, party.sharedKey, party.confirmation];
    party.wipe();
    for (const bytes of held) assert.equal(bytes.every((b) => b === 0), true);
    assert.equal(party.isValid(), false);
    assert.equal(party.finish(peer.share), false);
  });
});

// The page's challenge step, and what a receiver with `receiverPin` answers its share with.
function run({ pagePin = '482913', receiverPin = pagePin, nonce = randomNonce() } = {}) {
  const pairing = new SenderPairing(pagePin);
  const pake = pairing.answerChallenge({ version: 2, nonce });
  const receiver = receiverAnswer({ pin: receiverPin, nonce, share: pake.payload.share });
  return { pairing, pake, receiver, nonce };
}

function failsWith(step, text, label) {
  assert.throws(step, (error) => error instanceof PairingFailure && error.text === text, label);
}

describe("the page's run", () => {
  it('connects to its own host, asking for version 2 without a certificate binding', () => {
    const cases = [
      [{ protocol: 'https:', host: '192.168.1.20:8788' }, 'wss://192.168.1.20:8788/ws'],
      [{ protocol: 'http:', host: '127.0.0.1:8788' }, 'ws://127.0.0.1:8788/ws'],
      [{ protocol: 'https:', host: '[fe80::1]:8788' }, 'wss://[fe80::1]:8788/ws'],
    ];
    for (const [location, base] of cases)
      assert.equal(socketUrl(location), `${base}?role=sender&name=WebBrowser&v=2&bind=none`);
  });

  it('pairs with a receiver that proves the PIN: share, then confirmation, then "paired"', () => {
    const { pairing, pake, receiver } = run();
    assert.deepEqual(Object.keys(pake), ['type', 'payload']);
    assert.equal(pake.type, 'pake');
    assert.deepEqual(Object.keys(pake.payload), ['share']);
    assert.match(pake.payload.share, /^04[0-9a-f]{128}$/);
    const confirm = pairing.answerShares({ shares: [receiver.entry] });
    assert.deepEqual(Object.keys(confirm.payload), ['confirm']);
    assert.equal(confirm.type, 'confirm');
    assert.equal(receiver.verifies(confirm.payload.confirm), true);
    pairing.acceptPaired();
    assert.equal(pairing.state, 'done');
  });

  it('never answers a challenge that is not version 2', () => {
    const nonce = randomNonce();
    const cases = [
      ['version 1', { salt: nonce }],
      ['version 1, said so', { version: 1, salt: nonce, nonce }],
      ['version as text', { version: '2', nonce }],
      ['a later version', { version: 3, nonce }],
      ['no nonce', { version: 2 }],
      ['empty nonce', { version: 2, nonce: '' }],
      ['nonce not text', { version: 2, nonce: 7 }],
      ['no payload', undefined],
      ['null payload', null],
    ];
    for (const [label, payload] of cases) {
      const pairing = new SenderPairing('482913');
      failsWith(() => pairing.answerChallenge(payload), TEXTS.versionMismatch, label);
      assert.equal(pairing.state, 'failed', label);
      failsWith(() => pairing.answerShares({ shares: [] }), TEXTS.receiverUnverified, label);
    }
  });

  // Each share a receiver answers with is one PIN guess against this run: a fake receiver that
  // answered with many would test many PINs with one confirmation. Only a single share whose
  // confirmation verifies gets ours.
  it('sends its confirmation only for exactly one share that proves the PIN', () => {
    const { receiver, nonce, pake } = run();
    const other = receiverAnswer({ pin: '000000', nonce, share: pake.payload.share });
    const unbound = receiverAnswer({
      pin: '482913', nonce, share: pake.payload.share, idB: 'glimmora receiver ' + 'cd'.repeat(32),
    });
    const elsewhere = receiverAnswer({ pin: '482913', nonce: randomNonce(), share: pake.payload.share });
    const right = receiver.entry;
    const upper = (text) => text.toUpperCase();
    const cases = [
      ['the right share among others (first)', { shares: [right, other.entry] }],
      ['the right share among others (last)', { shares: [other.entry, unbound.entry, right] }],
      ['the right share twice', { shares: [right, right] }],
      ['a wrong PIN', { shares: [other.entry] }],
      ['a receiver bound to a certificate', { shares: [unbound.entry] }],
      ["another connection's run", { shares: [elsewhere.entry] }],
      ['a right share, another confirmation', { shares: [{ ...right, confirm: other.entry.confirm }] }],
      ['a right share, no confirmation', { shares: [{ share: right.share }] }],
      ['upper-case hex', { shares: [{ share: upper(right.share), confirm: upper(right.confirm) }] }],
      ['a share that is no point', { shares: [{ ...right, share: '04' + '00'.repeat(64) }] }],
      ['no shares', { shares: [] }],
      ['shares not a list', { shares: right }],
      ['no shares member', {}],
      ['no payload', undefined],
    ];
    for (const [label, payload] of cases) {
      // The same page share each time: only the answer differs.
      const { pairing } = run({ nonce });
      failsWith(() => pairing.answerShares(payload), TEXTS.pinMismatch, label);
      assert.equal(pairing.state, 'failed', label);
      failsWith(() => pairing.acceptPaired(), TEXTS.receiverUnverified, label);
    }
  });

  it('believes "paired" only after the receiver has proved the PIN', () => {
    const early = new SenderPairing('482913');
    failsWith(() => early.acceptPaired(), TEXTS.receiverUnverified, 'before the challenge');
    const { pairing } = run();
    failsWith(() => pairing.acceptPaired(), TEXTS.receiverUnverified, 'before the shares');
    failsWith(() => pairing.answerShares({ shares: [] }), TEXTS.receiverUnverified, 'after that');
  });

  it('takes each step once, in turn', () => {
    const twice = run();
    failsWith(() => twice.pairing.answerChallenge({ version: 2, nonce: twice.nonce }),
              TEXTS.receiverUnverified, 'a second challenge');
    const early = new SenderPairing('482913');
    failsWith(() => early.answerShares({ shares: [] }), TEXTS.receiverUnverified, 'shares first');
    const done = run();
    done.pairing.answerShares({ shares: [done.receiver.entry] });
    failsWith(() => done.pairing.answerShares({ shares: [done.receiver.entry] }),
              TEXTS.receiverUnverified, 'shares again');
  });
});

describe('the bundle the page includes', () => {
  it('is what its sources and the pinned packages build', async () => {
    assert.equal(readFileSync(BUNDLE, 'utf8'), await bundlePage(),
                 'run `node scripts/bundle-page.mjs` and commit the bundle');
  });

  it('pairs on its own, with nothing but what a page has', () => {
    const context = vm.createContext({ crypto: globalThis.crypto, TextEncoder });
    vm.runInContext(readFileSync(BUNDLE, 'utf8'), context);
    const { SenderPairing: BundledPairing, socketUrl: bundledUrl } = context.GlimmoraPairing;
    const location = { protocol: 'http:', host: 'h' };
    assert.equal(bundledUrl(location), socketUrl(location));
    const nonce = randomNonce();
    const pairing = new BundledPairing('738201');
    const pake = pairing.answerChallenge({ version: 2, nonce });
    const receiver = receiverAnswer({ pin: '738201', nonce, share: pake.payload.share });
    const confirm = pairing.answerShares({ shares: [receiver.entry] });
    assert.equal(receiver.verifies(confirm.payload.confirm), true);
  });
});
