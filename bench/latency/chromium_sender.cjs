// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Drives Chromium as a browser sender for the receive-latency benchmark: opens the receiver's
// page, types the PIN, starts sharing the whole screen, and keeps sharing until told to stop
// (SIGTERM) or until --seconds have passed. Prints the page's status line as it changes.
'use strict';

const { chromium } = require('playwright-core');
const { CHROMIUM_ARGS } = require('../../tests/e2e/chromium_flags.cjs');

function argument(name, fallback) {
    const at = process.argv.indexOf(`--${name}`);
    return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const url = argument('url');
const pin = argument('pin');
const seconds = Number(argument('seconds', '60'));
const [x, y, width, height] = argument('window', '0,0,1280,720').split(',').map(Number);
const executablePath = argument('chromium', '/usr/bin/chromium');

let browser = null;
let stopping = false;

async function stop(code) {
    if (stopping)
        return;
    stopping = true;
    if (browser)
        await browser.close().catch(() => {});
    process.exit(code);
}

process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));

(async () => {
    browser = await chromium.launch({
        executablePath,
        headless: false,
        args: [
            ...CHROMIUM_ARGS,
            `--window-position=${x},${y}`, `--window-size=${width},${height}`,
        ],
    });
    const context = await browser.newContext({ viewport: null });
    const page = await context.newPage();
    page.on('pageerror', (error) => console.error(`chromium-sender: page error: ${error.message}`));
    await page.goto(url);
    await page.fill('#pinInput', pin);
    await page.click('#startBtn');

    let last = '';
    const deadline = Date.now() + seconds * 1000;
    let nextStats = Date.now() + 1000;
    let lastBytes = null;
    while (!stopping && Date.now() < deadline) {
        if (Date.now() >= nextStats) {
            // What the browser's encoder does, in the same form as the test sender's lines.
            nextStats += 1000;
            const video = await page.evaluate(async () => {
                if (typeof pc === 'undefined' || !pc) return null;
                let found = null;
                (await pc.getStats()).forEach((s) => {
                    if (s.type === 'outbound-rtp' && s.kind === 'video') found = {
                        target: s.targetBitrate || 0, bytes: s.bytesSent || 0,
                        time: s.timestamp, retransmitted: s.retransmittedPacketsSent || 0,
                        nacks: s.nackCount || 0, encoded: s.framesEncoded || 0,
                    };
                });
                return found;
            }).catch(() => null);
            if (video) {
                const sent = lastBytes ? 8 * (video.bytes - lastBytes.bytes) /
                    ((video.time - lastBytes.time) / 1000) : 0;
                lastBytes = video;
                console.log(`chromium-sender: stats target=${video.target} sent=${Math.round(sent)} ` +
                    `retransmitted=${video.retransmitted} nacks=${video.nacks} ` +
                    `encoded=${video.encoded}`);
            }
        }
        const status = await page.locator('#statusBox').textContent().catch(() => '');
        if (status && status !== last) {
            console.log(`chromium-sender: ${status}`);
            last = status;
        }
        await new Promise((resolve) => setTimeout(resolve, 250));
    }
    await stop(0);
})().catch(async (error) => {
    console.error(`chromium-sender: ${error.message}`);
    await stop(1);
});
