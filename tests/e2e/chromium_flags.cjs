// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// How every browser test and benchmark starts Debian's Chromium under Xvfb (not headless: screen
// capture needs a real display). Screen capture is granted without a human; mDNS host names and
// the browser's own network chatter are off, so traffic stays on loopback or a test's own veth.
// CommonJS, so that both the ES-module tests and the CommonJS benchmark script can load it.
'use strict';

const { existsSync } = require('node:fs');
const { delimiter, join } = require('node:path');

// Found on PATH, as the C++ tests find it, so that a run with it hidden shows what a machine
// without it does. Null when there is none.
const CHROMIUM =
  (process.env.PATH ?? '')
    .split(delimiter)
    .filter(Boolean)
    .map((dir) => join(dir, 'chromium'))
    .find((path) => existsSync(path)) ?? null;

// The page speaks the browser's language (navigator.languages); the tests that read its texts
// read them in Turkish, so the browser is a Turkish one unless a test asks for another
// (withLanguage).
const LANGUAGE_ARGS = Object.freeze(['--lang=tr', '--accept-lang=tr-TR,tr']);

const CHROMIUM_ARGS = Object.freeze([
  ...LANGUAGE_ARGS,
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--auto-select-desktop-capture-source=Entire screen',
  '--disable-features=WebRtcHideLocalIpsWithMdns,MediaRouter,DialMediaRouteProvider,' +
    'HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,OptimizationHints,' +
    'NetworkTimeServiceQuerying,PreconnectToSearch',
]);

// The same flags for a browser whose languages are `languages` ("en-US,en"), first preferred.
function withLanguage(languages) {
  const primary = languages.split(',')[0];
  return Object.freeze([
    ...CHROMIUM_ARGS.filter((arg) => !LANGUAGE_ARGS.includes(arg)),
    `--lang=${primary}`,
    `--accept-lang=${languages}`,
  ]);
}

module.exports = { CHROMIUM, CHROMIUM_ARGS, withLanguage };
