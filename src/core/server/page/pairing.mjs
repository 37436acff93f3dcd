// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The browser page's side of pairing version 2 (docs/PAIRING.md): SPAKE2 over the PIN, in which
// the receiver proves the PIN first. The page is the application's sender in small: it never
// answers a version-1 challenge (a PIN proof would let whoever answered search the PIN offline),
// takes exactly one share per run (each share a receiver answers with is one PIN guess against
// us), sends its own confirmation only after the receiver's has verified, and believes "paired"
// only after that.
//
// The page cannot see the TLS certificate it was served with, so it asks the server to leave the
// certificate out of the receiver's identity (bind=none): both ends use an empty fingerprint.

import { Role, Spake2, fromHex, pinScalar, toHex, utf8 } from './spake2.mjs';

export const NAME = 'WebBrowser';

// The application's own texts for the same verdicts (src/ui/sharing_session.cpp).
export const TEXTS = Object.freeze({
  pinMismatch: "PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin.",
  receiverUnverified: 'Alıcı kimliğini kanıtlayamadı; bağlantı kesildi.',
  versionMismatch: 'Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin.',
});

// A verdict of the page on the receiver: the run is over, `text` says why.
export class PairingFailure extends Error {
  constructor(text) {
    super(text);
    this.name = 'PairingFailure';
    this.text = text;
  }
}

// The signaling address for a page loaded from `location` (same host, same security).
export function socketUrl(location) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws?role=sender&name=${NAME}&v=2&bind=none`;
}

export function senderIdentity(name) {
  return utf8('glimmora sender ' + name);
}

// The receiver's identity without a certificate fingerprint (hex of nothing).
export function receiverIdentity() {
  return utf8('glimmora receiver ');
}

export function associatedData(nonce) {
  return utf8('glimmora pairing v2 ' + nonce);
}

// One connection's run. Each step takes the server's payload and gives the message to send, or
// throws a PairingFailure; after a failure (or once paired) the secrets are gone.
export class SenderPairing {
  #pin;
  #name;
  #spake = null;
  #state = 'challenge';

  constructor(pin, name = NAME) {
    this.#pin = pin;
    this.#name = name;
  }

  get state() {
    return this.#state;
  }

  // {"type":"challenge","payload":{"version":2,"nonce":"..."}} → our share.
  answerChallenge(payload) {
    this.#expect('challenge');
    // A challenge without "version":2 (one with a salt) is version 1: never answered.
    const nonce = payload?.version === 2 ? payload.nonce : undefined;
    if (typeof nonce !== 'string' || nonce.length === 0) throw this.#fail(TEXTS.versionMismatch);
    const w = pinScalar(this.#pin);
    this.#spake = new Spake2(Role.A, w, senderIdentity(this.#name), receiverIdentity(),
                             associatedData(nonce));
    w.fill(0);
    if (!this.#spake.isValid()) throw this.#fail(TEXTS.pinMismatch);
    this.#state = 'shares';
    return { type: 'pake', payload: { share: toHex(this.#spake.share) } };
  }

  // {"type":"pake","payload":{"shares":[{"share":"...","confirm":"..."}]}} → our confirmation,
  // only when the receiver's verifies. Exactly one share: a receiver that answers with several
  // would be testing several PINs against this one run.
  answerShares(payload) {
    this.#expect('shares');
    const shares = payload && typeof payload === 'object' ? payload.shares : undefined;
    if (!Array.isArray(shares) || shares.length !== 1) throw this.#fail(TEXTS.pinMismatch);
    const entry = shares[0];
    const share = fromHex(entry?.share, 65);
    const confirm = fromHex(entry?.confirm, 32);
    const proved = share && confirm && this.#spake.finish(share) &&
                   this.#spake.verifyPeerConfirmation(confirm);
    if (!proved) throw this.#fail(TEXTS.pinMismatch);
    const ours = toHex(this.#spake.confirmation);
    this.#forget();
    this.#state = 'paired';
    return { type: 'confirm', payload: { confirm: ours } };
  }

  // "paired" is believed only after the receiver has proved the PIN.
  acceptPaired() {
    if (this.#state !== 'paired') throw this.#fail(TEXTS.receiverUnverified);
    this.#state = 'done';
  }

  // Ends the run from outside (the page stopped): the secrets go.
  abandon() {
    this.#forget();
    if (this.#state !== 'done') this.#state = 'failed';
  }

  #expect(state) {
    // A step out of turn (a second challenge, shares before our own) is a receiver off script.
    if (this.#state !== state) throw this.#fail(TEXTS.receiverUnverified);
  }

  #fail(text) {
    this.#forget();
    this.#state = 'failed';
    return new PairingFailure(text);
  }

  #forget() {
    this.#spake?.wipe();
    this.#spake = null;
    this.#pin = '';
  }
}
