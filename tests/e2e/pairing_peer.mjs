// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The receiver's side of a version-2 run, for tests that play the receiver: what the server
// answers the page's share with. The identities are written out here as the protocol has them
// (docs/PAIRING.md), not taken from the page's code, so that a slip there shows.

import { Role, Spake2, fromHex, pinScalar, toHex, utf8 } from '../../src/core/server/page/spake2.mjs';

export const PAGE_SENDER_ID = 'glimmora sender WebBrowser';
// bind=none: the fingerprint is left out, its hex is empty.
export const UNBOUND_RECEIVER_ID = 'glimmora receiver ';

// The receiver's share and confirmation for the page's share `share` (hex) under `pin`, and the
// party's check of the page's confirmation. The associated data is that of `nonce`.
export function receiverAnswer({ pin, nonce, share, idB = UNBOUND_RECEIVER_ID }) {
  const aad = utf8('glimmora pairing v2 ' + nonce);
  const party = new Spake2(Role.B, pinScalar(pin), utf8(PAGE_SENDER_ID), utf8(idB), aad);
  const peer = fromHex(share, 65);
  if (!peer || !party.finish(peer)) throw new Error(`the page's share is no usable point: ${share}`);
  return {
    entry: { share: toHex(party.share), confirm: toHex(party.confirmation) },
    verifies: (confirm) => party.verifyPeerConfirmation(fromHex(confirm, 32)),
  };
}

export function randomNonce() {
  return toHex(crypto.getRandomValues(new Uint8Array(16)));
}
