// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A browser sharing its screen to the receiver application: Chromium opens the receiver's page
// over https (the receiver's own certificate, which nobody vouches for), types the PIN and starts
// sharing. It shares until its standard input closes.
//   node app_browser_sender.mjs <page url> <pin> <profile dir> <window x> <window y>
// Prints "STARTED" once the share was asked for, "STATUS <text>" for each status line and
// "FRAME <text>" for each message from the receiver.
import { chromium } from 'playwright-core';
import chromiumFlags from '../e2e/chromium_flags.cjs';

const [url, pin, profile, x, y] = process.argv.slice(2);

const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumFlags.CHROMIUM,
  headless: false,
  timeout: 60000,
  ignoreHTTPSErrors: true,
  viewport: { width: 300, height: 150 },
  args: [...chromiumFlags.CHROMIUM_ARGS, `--window-position=${x},${y}`, '--window-size=320,220'],
});

const page = context.pages()[0] ?? (await context.newPage());
page.on('pageerror', (error) => console.log(`PAGEERROR ${error.message}`));
// What the receiver says to the page, one line per frame, as the status line may be overwritten
// before anyone reads it.
page.on('websocket', (ws) => ws.on('framereceived', (frame) => console.log(`FRAME ${frame.payload}`)));
await page.exposeFunction('reportStatus', (text) => console.log(`STATUS ${text}`));
await page.goto(url);
await page.evaluate(() => {
  const box = document.getElementById('statusBox');
  new MutationObserver(() => window.reportStatus(box.textContent)).observe(box, {
    childList: true,
    subtree: true,
    characterData: true,
  });
});
await page.fill('#pinInput', pin);
await page.click('#startBtn');
console.log('STARTED');

process.stdin.resume();
await new Promise((resolve) => process.stdin.on('end', resolve).on('close', resolve));
await context.close();
