// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// SPAKE2 (RFC 9382) on P-256 with SHA-256, HKDF-SHA-256 and HMAC-SHA-256, byte for byte as the
// application computes it in C++ (src/core/protocol/spake2.cpp, pairing_v2.cpp), so that the
// browser page can pair with the receiver without giving away anything to search the PIN with.
//
// P-256 arithmetic is not in WebCrypto: it comes from @noble/curves, the hashes from
// @noble/hashes (both bundled into the page by scripts/bundle-page.mjs). Everything here is
// synchronous on purpose: the page's message handler runs each step to its end before the next
// message is looked at, so no message can slip in between a check and what depends on it.
//
// JavaScript cannot promise constant time: the library's secret-scalar multiplication is written
// to be, but BigInt arithmetic underneath is not. Secrets held in typed arrays are overwritten
// when a run ends; BigInts cannot be, they are only dropped.

import { p256 } from '@noble/curves/nist.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';

const { Point } = p256;
const ORDER = Point.Fn.ORDER;
const SCALAR_BYTES = 32;
const POINT_BYTES = 65;

// RFC 9382 section 6, P-256: M and N in compressed form. Nobody knows their discrete logarithms.
const M = Point.fromHex('02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f');
const N = Point.fromHex('03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49');

const encoder = new TextEncoder();

export function utf8(text) {
  return encoder.encode(text);
}

export function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The bytes of a lower-case hex text of exactly `length` bytes, or null: what the other end sent
// is taken only in the form that the application's own ends send.
export function fromHex(text, length) {
  if (typeof text !== 'string' || text.length !== 2 * length || !/^[0-9a-f]*$/.test(text))
    return null;
  const out = new Uint8Array(length);
  for (let i = 0; i < length; ++i) out[i] = parseInt(text.substr(2 * i, 2), 16);
  return out;
}

function bigIntOf(bytes) {
  let value = 0n;
  for (const b of bytes) value = (value << 8n) | BigInt(b);
  return value;
}

function scalarBytes(value) {
  const out = new Uint8Array(SCALAR_BYTES);
  for (let i = SCALAR_BYTES - 1; i >= 0; --i) {
    out[i] = Number(value & 0xffn);
    value >>= 8n;
  }
  return out;
}

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// len(x) || x with the length as 8 bytes little-endian, the RFC's transcript encoding.
function withLength(part) {
  const out = new Uint8Array(8 + part.length);
  new DataView(out.buffer).setBigUint64(0, BigInt(part.length), true);
  out.set(part, 8);
  return out;
}

export function equalConstantTime(a, b) {
  if (!(a instanceof Uint8Array) || !(b instanceof Uint8Array)) return false;
  if (a.length !== b.length || a.length === 0) return false;
  let difference = 0;
  for (let i = 0; i < a.length; ++i) difference |= a[i] ^ b[i];
  return difference === 0;
}

export function hmacSha256(key, message) {
  return hmac(sha256, key, message);
}

// RFC 5869 with SHA-256; an empty salt is the RFC's "not provided" (HashLen zero bytes).
export function hkdfSha256(salt, ikm, info, length) {
  return hkdf(sha256, ikm, salt.length > 0 ? salt : undefined, info, length);
}

// w for a PIN, as both applications make it: 40 bytes of HKDF over the PIN's text (the order's
// 256 bits plus 64, so the reduction's bias is below 2^-64) reduced modulo the group order; 32
// bytes big-endian. No slow hash: with a fixed salt it would only slow down the receiver, and
// the exchange leaves nothing to search offline.
export function pinScalar(pin) {
  const wide = hkdfSha256(utf8('glimmora pin v2'), utf8(pin), utf8('glimmora pin scalar'), 40);
  const w = scalarBytes(bigIntOf(wide) % ORDER);
  wide.fill(0);
  return w;
}

// Uniform in [1, order), from the browser's secure random source. The order is within 2^-32 of
// 2^256, so a draw is almost never thrown away.
function randomScalar() {
  const bytes = new Uint8Array(SCALAR_BYTES);
  try {
    for (;;) {
      crypto.getRandomValues(bytes);
      const value = bigIntOf(bytes);
      if (value > 0n && value < ORDER) return value;
    }
  } finally {
    bytes.fill(0);
  }
}

export const Role = Object.freeze({ A: 'A', B: 'B' });

// One party of one run. `w`: 32 bytes from pinScalar(); `idA`, `idB`, `aad`: bytes;
// `ephemeral`: a fixed scalar (bytes) for the test vectors only.
export class Spake2 {
  #role;
  #ids;
  #aad;
  #w;
  #wScalar;
  #x;
  #share = null;
  #transcript = null;
  #ke = null;
  #ownConfirm = null;
  #peerConfirm = null;

  constructor(role, w, idA, idB, aad = new Uint8Array(0), ephemeral = null) {
    this.#role = role;
    this.#ids = [idA, idB];
    this.#aad = aad;
    this.#w = Uint8Array.from(w);
    if (w.length !== SCALAR_BYTES) return;
    this.#wScalar = bigIntOf(w);
    // Zero (one chance in 2^256) is no usable scalar for the library, nor any value past the order.
    if (this.#wScalar === 0n || this.#wScalar >= ORDER) return;
    this.#x = ephemeral ? bigIntOf(ephemeral) : randomScalar();
    if (this.#x === 0n || this.#x >= ORDER) return;
    // pA = x*G + w*M, pB = y*G + w*N.
    const mask = role === Role.A ? M : N;
    this.#share = Point.BASE.multiply(this.#x).add(mask.multiply(this.#wScalar)).toBytes(false);
  }

  isValid() {
    return this.#share !== null;
  }

  // This party's share: an uncompressed point, 65 bytes.
  get share() {
    return this.#share;
  }

  // Takes the peer's share. False, and no keys, when it is not the uncompressed encoding of a
  // point of the group (the identity has none; P-256's cofactor is 1) or the shared point comes
  // out as the identity.
  finish(peerShare) {
    this.#clearKeys();
    if (!this.isValid() || !(peerShare instanceof Uint8Array)) return false;
    if (peerShare.length !== POINT_BYTES || peerShare[0] !== 0x04) return false;
    let peer;
    try {
      peer = Point.fromBytes(peerShare); // checks that the point is on the curve
    } catch {
      return false;
    }
    // K = h * x * (peer - w * peer's mask), h = 1.
    const peerMask = this.#role === Role.A ? N : M;
    const unmasked = peer.subtract(peerMask.multiply(this.#wScalar));
    if (unmasked.is0()) return false;
    const k = unmasked.multiply(this.#x);
    if (k.is0()) return false;
    const kBytes = k.toBytes(false);

    const [pA, pB] = this.#role === Role.A ? [this.#share, peerShare] : [peerShare, this.#share];
    const tt = concat(...[...this.#ids, pA, pB, kBytes, this.#w].map(withLength));
    kBytes.fill(0);
    const hash = sha256(tt);
    const ka = hash.slice(16);
    const keys = hkdfSha256(new Uint8Array(0), ka, concat(utf8('ConfirmationKeys'), this.#aad), 32);
    const confirmA = hmacSha256(keys.subarray(0, 16), tt);
    const confirmB = hmacSha256(keys.subarray(16), tt);
    ka.fill(0);
    keys.fill(0);

    this.#transcript = tt;
    this.#ke = hash.slice(0, 16);
    hash.fill(0);
    [this.#ownConfirm, this.#peerConfirm] =
      this.#role === Role.A ? [confirmA, confirmB] : [confirmB, confirmA];
    return true;
  }

  isFinished() {
    return this.#ke !== null;
  }

  // After finish(): Ke (16 bytes), this party's MAC for the peer (32 bytes), TT (test vectors).
  get sharedKey() {
    return this.#ke;
  }

  get confirmation() {
    return this.#ownConfirm;
  }

  get transcript() {
    return this.#transcript;
  }

  verifyPeerConfirmation(mac) {
    return this.isFinished() && equalConstantTime(mac, this.#peerConfirm);
  }

  // Overwrites what can be overwritten and drops the rest; the party is unusable afterwards.
  wipe() {
    this.#clearKeys();
    this.#w.fill(0);
    this.#wScalar = undefined;
    this.#x = undefined;
    this.#share = null;
  }

  #clearKeys() {
    for (const bytes of [this.#transcript, this.#ke, this.#ownConfirm, this.#peerConfirm])
      bytes?.fill(0);
    this.#transcript = this.#ke = this.#ownConfirm = this.#peerConfirm = null;
  }
}
