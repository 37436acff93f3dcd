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

const CHROMIUM_ARGS = Object.freeze([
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

module.exports = { CHROMIUM, CHROMIUM_ARGS };
