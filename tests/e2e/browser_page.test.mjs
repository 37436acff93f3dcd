// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The browser sender page in a real Chromium on this machine (http on loopback is a secure
// context), against the real glimmora-server and a receiver connection held by the test, and
// against a fake receiver that does not know what the real one proves.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import {
  DOWNLOAD_BASE,
  ERROR_COLOUR,
  INFO_COLOUR,
  TestReceiver,
  attachAnsweringPeer,
  forwardIce,
  launchBrowser,
  missingFacility,
  openPage,
  removeDir,
  scratchDir,
  sentTypes,
  startFakeReceiver,
  startServer,
  statusHistory,
  statusOf,
  visible,
  waitFor,
  waitForStatus,
  within,
} from './harness.mjs';
import { randomNonce, receiverAnswer } from './pairing_peer.mjs';

const PIN_MISMATCH = "PIN eşleşmedi: alıcı bu PIN'i doğrulamadı. Ekrandaki PIN'i kontrol edin.";
const RECEIVER_UNVERIFIED = 'Alıcı kimliğini kanıtlayamadı; bağlantı kesildi.';
const VERSION_MISMATCH = 'Alıcı güvenli eşleştirmeyi desteklemiyor: alıcıyı güncelleyin.';

// The same PIN with its last digit changed.
function wrongPin(pin) {
  return pin.slice(0, 5) + String((Number(pin[5]) + 1) % 10);
}

const skip = missingFacility();
if (skip) console.log(`GLIMMORA-E2E-SKIP: browser page tests: ${skip}`);

describe('browser sender page on loopback', { skip: skip ?? false, timeout: 240000 }, () => {
  let scratch;
  let server;
  let browser;
  let context;
  let base;
  let wsBase;

  before(async () => {
    scratch = scratchDir('loopback');
    server = await startServer({ tlsDir: join(scratch, 'tls') });
    browser = await launchBrowser();
    context = await browser.newContext({ ignoreHTTPSErrors: true });
    base = `http://127.0.0.1:${server.port}`;
    wsBase = `ws://127.0.0.1:${server.port}`;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (scratch) removeDir(scratch);
  });

  // The server answers a share for every receiver connected, and the page takes a run with
  // exactly one: a receiver left over from a failed test would fail the ones after it.
  const receivers = [];
  async function connectReceiver() {
    const receiver = await TestReceiver.connect(`${wsBase}/ws?role=receiver`);
    receivers.push(receiver);
    return receiver;
  }
  afterEach(async () => {
    await Promise.all(receivers.splice(0).map((receiver) => receiver.close()));
  });

  it('is one self-contained document with the texts, links and first visibility', async () => {
    for (const path of ['/', '/view?from=tv']) {
      const page = await context.newPage();
      const requests = [];
      page.on('request', (request) => requests.push(request.url()));
      const response = await page.goto(base + path);
      assert.equal(response.status(), 200);
      assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
      assert.deepEqual(requests, [base + path], 'the page loads nothing else');

      assert.equal(await page.title(), 'Glimmora - Ultra Düşük Gecikmeli Ekran Paylaşımı & 2. Ekran');
      assert.equal(await page.getAttribute('html', 'lang'), 'tr');
      const texts = await page.evaluate(() =>
        [...document.querySelectorAll('.badge, h1, .subtitle, h2, .card p')].map((e) => e.textContent),
      );
      assert.deepEqual(texts, [
        'Glimmora v0.1.0 • Web Alıcı',
        'Glimmora Alıcı Aktif',
        'Bu cihaz şu anda yerel ağda ekran alıcısı olarak çalışıyor.',
        '🖥️ Bu Tarayıcıdan Ekrana Paylaş',
        "Herhangi bir uygulama yüklemeden, bu bilgisayarın ekranını televizyona yansıtmak için ekrandaki 6 haneli PIN'i girin.",
        '📥 Glimmora Uygulamaları',
        'Tam performans, ses iletimi ve 60 FPS ultra düşük gecikme için Glimmora uygulamasını indirin:',
      ]);
      const links = await page.evaluate(() =>
        [...document.querySelectorAll('a[target]')].map((a) => [a.textContent, a.href, a.target]),
      );
      assert.deepEqual(links, [
        ['📱 Android (APK)', `${DOWNLOAD_BASE}/Glimmora.apk`, '_blank'],
        ['🪟 Windows (x64)', `${DOWNLOAD_BASE}/Glimmora-Windows-x64.zip`, '_blank'],
        ['🍎 macOS (Apple Silicon/Intel)', `${DOWNLOAD_BASE}/Glimmora-macOS.zip`, '_blank'],
        ['Resmi İndirme Sayfası ve Rehber →', `${DOWNLOAD_BASE}/`, '_blank'],
      ]);

      const input = await page.evaluate(() => {
        const e = document.getElementById('pinInput');
        const v = document.getElementById('previewVideo');
        return [e.type, e.maxLength, e.autocomplete, /^\d{6}$/.test(e.placeholder), v.autoplay, v.playsInline, v.muted];
      });
      assert.deepEqual(input, ['text', 6, 'off', true, true, true, true]);
      assert.equal(await page.textContent('#startBtn'), 'Yansıtmayı Başlat');
      assert.equal(await page.textContent('#stopBtn'), 'Durdur');
      assert.equal(await visible(page, 'startBtn'), true);
      for (const hidden of ['stopBtn', 'statusBox', 'previewVideo', 'secureHint'])
        assert.equal(await visible(page, hidden), false, `${hidden} is hidden at first`);
      assert.equal(await page.evaluate(() => window.isSecureContext), true);
      await page.close();
    }
  });

  it('refuses a PIN that is not six characters and asks for nothing', async () => {
    const page = await openPage(context, base + '/');
    for (const typed of ['', '12345', '  12 ', '     ']) {
      await page.fill('#pinInput', typed);
      await page.click('#startBtn');
      assert.deepEqual(await statusOf(page), {
        text: 'Lütfen 6 haneli geçerli PIN girin.',
        colour: ERROR_COLOUR,
      }, `PIN ${JSON.stringify(typed)}`);
      assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
      assert.equal(await visible(page, 'startBtn'), true);
      assert.equal(await visible(page, 'stopBtn'), false);
      assert.equal(await visible(page, 'previewVideo'), false);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('pairs, relays its real offer and candidates, and streams to the answering peer', async () => {
    const receiver = await connectReceiver();
    const peer = await attachAnsweringPeer(context, base + '/', receiver);
    const page = await openPage(context, base + '/view');

    // Surrounding spaces are trimmed. The field's length limit keeps a user from typing them
    // around six digits, so the text is set as a form filler would.
    await page.evaluate((pin) => (pinInput.value = `  ${pin} `), receiver.pin);
    await page.click('#startBtn');

    const joined = await receiver.next('joined');
    assert.equal(joined.name, 'WebBrowser');
    assert.match(joined.from, /^s\d+$/);
    const offer = await receiver.next('offer');
    assert.equal(offer.from, joined.from);
    // Paired by SPAKE2 (version 2, no certificate binding): the PIN proof of version 1, which
    // would give the PIN to an offline search, never left the page. The browser reports its
    // socket and frames on a way of its own, which may come after the server's relay.
    await waitFor(async () => sentTypes(page).includes('offer'), 'the offer among the sent frames');
    assert.deepEqual(page.sockets.map((socket) => socket.url), [
      `${wsBase}/ws?role=sender&name=WebBrowser&v=2&bind=none`,
    ]);
    assert.deepEqual(sentTypes(page).slice(0, 3), ['pake', 'confirm', 'offer']);
    assert.deepEqual(Object.keys(offer.payload), ['sdp', 'type']);
    assert.equal(offer.payload.type, 'offer');
    assert.match(offer.payload.sdp, /^v=0\r\n/);
    assert.match(offer.payload.sdp, /\r\nm=video /);

    const firstIce = await receiver.next('ice');
    assert.equal(firstIce.from, joined.from);
    assert.deepEqual(Object.keys(firstIce.payload), ['candidate', 'sdpMid', 'sdpMLineIndex']);
    assert.match(firstIce.payload.candidate, /^candidate:/);
    assert.doesNotMatch(firstIce.payload.candidate, /\.local /, 'no mDNS names in tests');

    await peer.answer(offer);
    await peer.addIce(firstIce.payload);
    const stopForwarding = forwardIce(receiver, peer);
    try {
      await waitForStatus(page, 'Canlı yayın aktarılıyor!');
      assert.equal((await statusOf(page)).colour, INFO_COLOUR);
      await waitFor(async () => (await peer.framesDecoded()) > 0, 'decoded video at the peer');
    } finally {
      await stopForwarding();
    }
    assert.deepEqual(await statusHistory(page), [
      'Ekran izni isteniyor...',
      'Alıcıya bağlanılıyor...',
      'PIN doğrulandı, bağlantı kuruluyor...',
      'Eşleşme sağlandı, WebRTC akışı başlatılıyor...',
      'Canlı yayın aktarılıyor!',
    ]);
    assert.equal(await visible(page, 'startBtn'), false);
    assert.equal(await visible(page, 'stopBtn'), true);
    assert.equal(await visible(page, 'previewVideo'), true);

    await page.click('#stopBtn');
    const left = await receiver.next('left');
    assert.equal(left.from, joined.from);
    await waitForStatus(page, 'Bağlantı kapandı.');
    assert.deepEqual((await statusHistory(page)).slice(-2), ['Yansıtma durduruldu.', 'Bağlantı kapandı.']);
    assert.equal(await visible(page, 'startBtn'), true);
    assert.equal(await visible(page, 'stopBtn'), false);
    assert.equal(await visible(page, 'previewVideo'), false);
    assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
    assert.ok(!sentTypes(page).includes('auth'));
    assert.deepEqual(page.errors, []);

    await receiver.close();
    await Promise.all([page.close(), peer.page.close()]);
  });

  it('with a wrong PIN stops at the receiver\'s proof, says so, and sends its own none', async () => {
    const receiver = await connectReceiver();
    const page = await openPage(context, base + '/');
    // Six characters that are not digits pass the page's own check, as a wrong PIN does.
    for (const wrong of ['abcdef', wrongPin(receiver.pin)]) {
      await page.fill('#pinInput', wrong);
      await page.click('#startBtn');
      await waitForStatus(page, PIN_MISMATCH);
      assert.deepEqual((await statusHistory(page)).slice(-3), [
        'Ekran izni isteniyor...',
        'Alıcıya bağlanılıyor...',
        PIN_MISMATCH,
      ]);
      assert.equal((await statusOf(page)).colour, ERROR_COLOUR);
      assert.equal(await visible(page, 'startBtn'), true);
      assert.equal(await visible(page, 'stopBtn'), false);
      assert.equal(await visible(page, 'previewVideo'), false);
      assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
    }
    if (process.env.GLIMMORA_SHOT_DIR) {
      await page.screenshot({ path: process.env.GLIMMORA_SHOT_DIR + '/page-pin-mismatch.png' });
    }
    // Its share each time, and nothing that depends on the PIN.
    assert.deepEqual(sentTypes(page), ['pake', 'pake']);
    assert.equal(receiver.has('joined'), false);
    assert.deepEqual(page.errors, []);
    await receiver.close();
    await page.close();
  });

  it('stops the share when the receiver goes away', async () => {
    const receiver = await connectReceiver();
    const page = await openPage(context, base + '/');
    await page.fill('#pinInput', receiver.pin);
    await page.click('#startBtn');
    const offer = await receiver.next('offer');
    // Candidates without a candidate line are ignored, not added (which would fail).
    for (const payload of [{ candidate: '', sdpMid: '0', sdpMLineIndex: 0 }, { sdpMid: '0' }, undefined])
      receiver.send({ type: 'ice', to: offer.from, ...(payload ? { payload } : {}) });
    const marker = { type: 'ice', to: offer.from, payload: { candidate: 'not a candidate' } };
    receiver.send(marker); // this one fails, and shows that the ones before were handled
    await waitFor(async () => (await statusOf(page)).text.startsWith('Hata: '), 'the bad candidate');
    const history = await statusHistory(page);
    assert.equal(history.filter((text) => text.startsWith('Hata: ')).length, 1, history.join(' | '));
    await receiver.close();
    await waitForStatus(page, 'Bağlantı kapandı.');
    assert.deepEqual((await statusHistory(page)).slice(-3), [
      'Hata: receiver-gone',
      'Yansıtma durduruldu.',
      'Bağlantı kapandı.',
    ]);
    assert.equal(await visible(page, 'startBtn'), true);
    assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

// Something on the receiver's address that is not the receiver: the page meets it with the PIN
// that the user typed, and must give it nothing to test a PIN guess with beyond the one guess
// its single share allows, and start nothing for it.
const fakeOptions = { skip: skip ?? false, timeout: 240000 };
describe('browser sender page against a receiver that does not prove the PIN', fakeOptions, () => {
  const PIN = '482913';
  let scratch;
  let server;
  let browser;
  let context;
  let pageHtml;

  before(async () => {
    scratch = scratchDir('fake');
    server = await startServer({ tlsDir: join(scratch, 'tls') });
    pageHtml = await (await fetch(`http://127.0.0.1:${server.port}/`)).text();
    browser = await launchBrowser();
    context = await browser.newContext();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (scratch) removeDir(scratch);
  });

  // A version-2 challenge and the page's share that answers it.
  async function challenge(connection) {
    const nonce = randomNonce();
    connection.send({ type: 'challenge', payload: { version: 2, nonce } });
    const pake = await connection.next('pake');
    return { nonce, share: pake.payload.share };
  }

  // Runs the page against a fake receiver that plays `play`; gives the page and the connection.
  async function meet(play) {
    const fake = await startFakeReceiver(pageHtml, play);
    const page = await openPage(context, `http://127.0.0.1:${fake.port}/`);
    try {
      await page.fill('#pinInput', PIN);
      await page.click('#startBtn');
      await waitFor(async () => fake.connections.length > 0, 'the page to connect');
      const [connection] = fake.connections;
      await within(connection.played, 'the fake receiver to play its part');
      return { page, connection, fake };
    } catch (error) {
      await fake.stop();
      await page.close();
      throw error;
    }
  }

  const attacks = [
    {
      name: 'a version-1 challenge gets no PIN proof',
      text: VERSION_MISMATCH,
      sent: [],
      async play(connection) {
        connection.send({ type: 'challenge', payload: { salt: randomNonce() } });
      },
    },
    {
      // Two shares are two PIN guesses against one run: even with the right one among them
      // (the fake knows the PIN here), the page confirms none.
      name: 'several shares get no confirmation',
      text: PIN_MISMATCH,
      sent: ['pake'],
      async play(connection) {
        const { nonce, share } = await challenge(connection);
        const guesses = ['000000', PIN, '123456'].map((pin) => receiverAnswer({ pin, nonce, share }));
        connection.send({ type: 'pake', payload: { shares: guesses.map((g) => g.entry) } });
        connection.send({ type: 'paired', from: 's1' });
      },
    },
    {
      name: '"paired" without the receiver\'s proof starts nothing',
      text: RECEIVER_UNVERIFIED,
      sent: ['pake'],
      async play(connection) {
        await challenge(connection);
        connection.send({ type: 'paired', from: 's1' });
      },
    },
    {
      name: 'a share whose confirmation does not verify, then "paired", starts nothing',
      text: PIN_MISMATCH,
      sent: ['pake'],
      async play(connection) {
        const { nonce, share } = await challenge(connection);
        const guess = receiverAnswer({ pin: '000000', nonce, share });
        connection.send({ type: 'pake', payload: { shares: [guess.entry] } });
        connection.send({ type: 'paired', from: 's1' });
      },
    },
  ];

  for (const attack of attacks) {
    it(attack.name, async () => {
      const { page, connection, fake } = await meet(attack.play);
      try {
        await within(connection.closed, 'the page to close the connection').catch((error) => {
          throw new Error(`${error.message}; it sent: ${connection.sent.map((m) => m.type)}`);
        });
        assert.deepEqual(connection.sent.map((m) => m.type), attack.sent);
        assert.deepEqual(await statusOf(page), { text: attack.text, colour: ERROR_COLOUR });
        assert.equal((await statusHistory(page)).at(-1), attack.text);
        assert.equal(await visible(page, 'startBtn'), true);
        assert.equal(await visible(page, 'stopBtn'), false);
        assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
        assert.deepEqual(page.errors, []);
      } finally {
        await fake.stop();
        await page.close();
      }
    });
  }

  // The same fake, honest this time: what the attacks lack is the receiver's proof, nothing else.
  it('pairs with the same fake once it proves the PIN', async () => {
    let verified = null;
    const { page, connection, fake } = await meet(async (connection) => {
      const { nonce, share } = await challenge(connection);
      const answer = receiverAnswer({ pin: PIN, nonce, share });
      connection.send({ type: 'pake', payload: { shares: [answer.entry] } });
      verified = answer.verifies((await connection.next('confirm')).payload.confirm);
      connection.send({ type: 'paired', from: 's1' });
      await connection.next('offer');
    });
    try {
      assert.equal(connection.url, '/ws?role=sender&name=WebBrowser&v=2&bind=none');
      assert.equal(verified, true);
      assert.deepEqual(connection.sent.map((m) => m.type).slice(0, 3), ['pake', 'confirm', 'offer']);
      await waitForStatus(page, 'Eşleşme sağlandı, WebRTC akışı başlatılıyor...');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.click('#stopBtn');
      await fake.stop();
      await page.close();
    }
  });
});

// The page in a browser whose first language is English: every text it shows, in English.
describe('browser sender page in an English browser', { skip: skip ?? false, timeout: 240000 }, () => {
  let scratch;
  let server;
  let browser;
  let context;
  let base;

  before(async () => {
    scratch = scratchDir('english');
    server = await startServer({ tlsDir: join(scratch, 'tls') });
    browser = await launchBrowser({ languages: 'en-US,en' });
    context = await browser.newContext();
    base = `http://127.0.0.1:${server.port}`;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (scratch) removeDir(scratch);
  });

  it('has an English text for every text the page can show', async () => {
    const html = await (await fetch(base + '/')).text();
    const decode = (text) => text.replaceAll('&rarr;', '→').replaceAll('&amp;', '&');
    const written = [
      decode(html.match(/<title>([^<]*)<\/title>/)[1]),
      ...[...html.matchAll(/<\w+[^>]*\bdata-say\b[^>]*>([^<]*)</g)].map((m) => decode(m[1])),
      ...[...html.matchAll(/\bsay\((['"])((?:\\.|(?!\1).)*)\1\)/g)].map((m) => m[2].replaceAll("\\'", "'")),
      PIN_MISMATCH,
      RECEIVER_UNVERIFIED,
      VERSION_MISMATCH,
    ];
    assert.ok(written.length > 25, `${written.length} texts found in the page`);
    const page = await openPage(context, base + '/');
    const english = await page.evaluate(() => ENGLISH);
    const missing = written.filter((text) => !(text in english));
    assert.deepEqual(missing, [], 'texts without an English one');
    for (const [turkish, translated] of Object.entries(english)) {
      assert.doesNotMatch(translated, /[çğıöşüÇĞİÖŞÜ]/, `the English for ${turkish}`);
      // The same emoji, and a trailing space where a value follows.
      const pictures = (text) => text.match(/\p{Extended_Pictographic}/gu) ?? [];
      assert.deepEqual(pictures(translated), pictures(turkish), `the emoji of ${turkish}`);
      assert.equal(translated.endsWith(' '), turkish.endsWith(' '), `the end of ${turkish}`);
    }
    await page.close();
  });

  it('shows its texts and the statuses of a run in English', async () => {
    const receiver = await TestReceiver.connect(`ws://127.0.0.1:${server.port}/ws?role=receiver`);
    const page = await openPage(context, base + '/');
    try {
      assert.match(await page.evaluate(() => navigator.languages[0]), /^en/);
      assert.equal(await page.title(), 'Glimmora - Ultra Low Latency Screen Sharing & Second Screen');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
      const texts = await page.evaluate(() =>
        [...document.querySelectorAll('.badge, h1, .subtitle, h2, .card p')].map((e) => e.textContent),
      );
      assert.deepEqual(texts, [
        'Glimmora v0.1.0 • Web Receiver',
        'Glimmora Receiver Active',
        'This device is now a screen receiver on the local network.',
        '🖥️ Share to the Screen from This Browser',
        "Enter the 6-digit PIN shown on the screen to mirror this computer's screen to the TV, with nothing to install.",
        '📥 Glimmora Apps',
        'For full performance, sound and 60 FPS at ultra low latency, download the Glimmora app:',
      ]);
      assert.equal(await page.textContent('#startBtn'), 'Start Mirroring');
      assert.equal(await page.textContent('#stopBtn'), 'Stop');
      assert.equal(await page.textContent('a.guide'), 'Official Download Page and Guide →');
      assert.equal(await page.getAttribute('a.guide', 'href'), `${DOWNLOAD_BASE}/`);

      await page.fill('#pinInput', '123');
      await page.click('#startBtn');
      assert.deepEqual(await statusOf(page), { text: 'Please enter a valid 6-digit PIN.', colour: ERROR_COLOUR });

      await page.fill('#pinInput', wrongPin(receiver.pin));
      await page.click('#startBtn');
      const mismatch =
        'The PIN did not match: the receiver did not confirm this PIN. Check the PIN on its screen.';
      await waitForStatus(page, mismatch);
      assert.deepEqual((await statusHistory(page)).slice(-3), [
        'Asking for permission to share the screen...',
        'Connecting to the receiver...',
        mismatch,
      ]);
      if (process.env.GLIMMORA_SHOT_DIR) {
        await page.screenshot({ path: process.env.GLIMMORA_SHOT_DIR + '/page-english.png', fullPage: true });
      }
      assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /[çğıöşüÇĞİÖŞÜ]/);
      assert.deepEqual(page.errors, []);
    } finally {
      await receiver.close();
      await page.close();
    }
  });
});
