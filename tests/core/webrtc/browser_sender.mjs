// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The browser as sender, for the media tests: Chromium loads the receiver's page, types the PIN
// and starts sharing its screen. It keeps sharing until its standard input closes.
//   node browser_sender.mjs <page url> <pin> <profile dir>
// Prints "STARTED" once the share was asked for, and "STATUS <text>" for each status line.
import { chromium } from 'playwright-core';
import chromiumFlags from '../../e2e/chromium_flags.cjs';

const [url, pin, profile] = process.argv.slice(2);

const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumFlags.CHROMIUM,
  headless: false,
  timeout: 60000,
  // A small window in the bottom right corner, so that most of the screen stays what the test
  // put there.
  viewport: { width: 480, height: 200 },
  args: [
    ...chromiumFlags.CHROMIUM_ARGS,
    '--window-position=1420,820',
    '--window-size=500,260',
  ],
});

const page = context.pages()[0] ?? (await context.newPage());
page.on('pageerror', (error) => console.log(`PAGEERROR ${error.message}`));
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

// With GLIMMORA_SENDER_STATS set: what the browser's encoder does, every two seconds.
let statsTimer = null;
if (process.env.GLIMMORA_SENDER_STATS) {
  statsTimer = setInterval(async () => {
    const line = await page.evaluate(async () => {
      if (typeof pc === 'undefined' || !pc) return 'no connection';
      const parts = [];
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'outbound-rtp' && s.kind === 'video')
          parts.push(`${s.frameWidth}x${s.frameHeight} ${s.framesPerSecond}fps ` +
            `limit=${s.qualityLimitationReason} target=${s.targetBitrate}`);
        if (s.type === 'candidate-pair' && s.nominated)
          parts.push(`available=${s.availableOutgoingBitrate}`);
      });
      return parts.join(' ');
    }).catch((e) => e.message);
    console.log(`STATS ${line}`);
  }, 2000);
}

process.stdin.resume();
await new Promise((resolve) => process.stdin.on('end', resolve).on('close', resolve));
clearInterval(statsTimer);
await context.close();
