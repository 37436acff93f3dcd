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
    while (!stopping && Date.now() < deadline) {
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
