// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The page opened from another computer: Chromium runs in a network namespace of its own and
// reaches the server at the non-loopback address of a veth pair that this test creates. Over
// https the page is a secure context and pairs; over plain http it points the user to https.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  ERROR_COLOUR,
  TestReceiver,
  attachAnsweringPeer,
  createNetns,
  deleteNetns,
  forwardIce,
  launchBrowser,
  missingFacility,
  openPage,
  removeDir,
  scratchDir,
  sentTypes,
  startServer,
  statusHistory,
  statusOf,
  visible,
  waitFor,
  waitForStatus,
} from './harness.mjs';

let skip = missingFacility();
let ns = null;
if (!skip) {
  try {
    ns = createNetns();
    process.on('exit', () => deleteNetns(ns));
  } catch (error) {
    skip = error.message;
  }
}
if (skip) console.log(`GLIMMORA-E2E-SKIP: remote browser tests: ${skip}`);

describe('browser sender page from another computer', { skip: skip ?? false, timeout: 240000 }, () => {
  let scratch;
  let server;
  let browser;
  let context;
  let origin;

  before(async () => {
    scratch = scratchDir('remote');
    // The test's receiver speaks to the host's veth address, not to loopback.
    server = await startServer({
      address: ns.hostAddress,
      tlsDir: join(scratch, 'tls'),
      remoteReceivers: true,
    });
    browser = await launchBrowser({ netns: ns.path, scratch });
    // The receiver's certificate is self-signed; a user accepts it once in the browser.
    context = await browser.newContext({ ignoreHTTPSErrors: true });
    origin = `${ns.hostAddress}:${server.port}`;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    deleteNetns(ns);
    if (scratch) removeDir(scratch);
  });

  it('over https is a secure context and pairs with the receiver', async () => {
    // The receiver side speaks TLS too (wss), on the same port.
    const receiver = await TestReceiver.connect(`wss://${origin}/ws?role=receiver`);
    const peer = await attachAnsweringPeer(context, `https://${origin}/`, receiver);
    const page = await openPage(context, `https://${origin}/`);
    assert.deepEqual(await page.evaluate(() => [location.protocol, window.isSecureContext]), [
      'https:',
      true,
    ]);
    assert.equal(await visible(page, 'secureHint'), false);

    await page.fill('#pinInput', receiver.pin);
    await page.click('#startBtn');
    const joined = await receiver.next('joined');
    assert.equal(joined.name, 'WebBrowser');
    const offer = await receiver.next('offer');
    assert.equal(offer.from, joined.from);
    // Version 2 over TLS, without binding the run to the certificate the page cannot see; no
    // version-1 PIN proof leaves the page. The browser reports its socket and frames on a way of
    // its own, which may come after the server's relay.
    await waitFor(async () => sentTypes(page).includes('offer'), 'the offer among the sent frames');
    assert.deepEqual(page.sockets.map((socket) => socket.url), [
      `wss://${origin}/ws?role=sender&name=WebBrowser&v=2&bind=none`,
    ]);
    assert.deepEqual(sentTypes(page).slice(0, 3), ['pake', 'confirm', 'offer']);
    await peer.answer(offer);
    const firstIce = await receiver.next('ice');
    // The candidates come from the browser's own namespace: it is another machine to the server.
    assert.ok(
      firstIce.payload.candidate.includes(` ${ns.nsAddress} `),
      `candidate from ${ns.nsAddress}: ${firstIce.payload.candidate}`,
    );
    await peer.addIce(firstIce.payload);
    const stopForwarding = forwardIce(receiver, peer);
    try {
      await waitForStatus(page, 'Canlı yayın aktarılıyor!');
      await waitFor(async () => (await peer.framesDecoded()) > 0, 'decoded video at the peer');
    } finally {
      await stopForwarding();
    }
    assert.ok(!sentTypes(page).includes('auth'));
    assert.deepEqual(page.errors, []);

    await page.click('#stopBtn');
    assert.equal((await receiver.next('left')).from, joined.from);
    await receiver.close();
    await Promise.all([page.close(), peer.page.close()]);
  });

  it('over plain http tells the user to open the https address, without a script error', async () => {
    const address = `http://${origin}/view?tv=1`;
    const secureAddress = `https://${origin}/view?tv=1`;
    const page = await openPage(context, address);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.equal(await visible(page, 'secureHint'), true);
    const hint = await page.textContent('#secureHint');
    assert.match(hint, /https ile açın/);
    assert.match(hint, /sertifika uyarısını kabul edin/);
    const link = await page.evaluate(() => {
      const a = document.getElementById('secureLink');
      return [a.textContent, a.href];
    });
    assert.deepEqual(link, [secureAddress, secureAddress]);

    // A valid-looking PIN gets the same advice instead of a failing capture call.
    await page.fill('#pinInput', '123456');
    await page.click('#startBtn');
    const status = await statusOf(page);
    assert.equal(status.colour, ERROR_COLOUR);
    assert.match(status.text, /https/);
    assert.deepEqual(await statusHistory(page), [status.text]);
    assert.deepEqual(await page.evaluate(() => [ws, localStream]), [null, null]);
    assert.equal(await visible(page, 'startBtn'), true);
    assert.deepEqual(page.errors, []);

    // The link leads to the same page in a secure context, on the same port.
    await page.click('#secureLink');
    await page.waitForURL(secureAddress);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.equal(await visible(page, 'secureHint'), false);
    await page.close();
  });
});
