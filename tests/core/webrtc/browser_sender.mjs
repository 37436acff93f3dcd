// The browser as sender, for the media tests: Chromium loads the receiver's page, types the PIN
// and starts sharing its screen. It keeps sharing until its standard input closes.
//   node browser_sender.mjs <page url> <pin> <profile dir>
// Prints "STARTED" once the share was asked for, and "STATUS <text>" for each status line.
import { chromium } from 'playwright-core';

const [url, pin, profile] = process.argv.slice(2);

const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: false,
  timeout: 60000,
  // A small window in the bottom right corner, so that most of the screen stays what the test
  // put there.
  viewport: { width: 480, height: 200 },
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--window-position=1420,820',
    '--window-size=500,260',
    '--auto-select-desktop-capture-source=Entire screen',
    '--disable-features=WebRtcHideLocalIpsWithMdns,MediaRouter,DialMediaRouteProvider,' +
      'HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,OptimizationHints,' +
      'NetworkTimeServiceQuerying,PreconnectToSearch',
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

process.stdin.resume();
await new Promise((resolve) => process.stdin.on('end', resolve).on('close', resolve));
await context.close();
