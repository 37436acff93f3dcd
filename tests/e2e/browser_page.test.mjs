// The browser sender page in a real Chromium on this machine (http on loopback is a secure
// context), against the real glimmora-server and a receiver connection held by the test.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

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
  startServer,
  statusHistory,
  statusOf,
  visible,
  waitFor,
  waitForStatus,
} from './harness.mjs';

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
    const receiver = await TestReceiver.connect(`${wsBase}/ws?role=receiver`);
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
    assert.deepEqual(page.errors, []);

    receiver.close();
    await Promise.all([page.close(), peer.page.close()]);
  });

  it('shows the server\'s "bad-pin" and returns to the start button', async () => {
    const receiver = await TestReceiver.connect(`${wsBase}/ws?role=receiver`);
    const page = await openPage(context, base + '/');
    // Six characters that are not digits pass the page's own check; the server judges them.
    await page.fill('#pinInput', 'abcdef');
    await page.click('#startBtn');
    await waitForStatus(page, 'Bağlantı kapandı.');
    assert.deepEqual(await statusHistory(page), [
      'Ekran izni isteniyor...',
      'Alıcıya bağlanılıyor...',
      'PIN doğrulandı, bağlantı kuruluyor...',
      'Hata: bad-pin',
      'Yansıtma durduruldu.',
      'Bağlantı kapandı.',
    ]);
    assert.equal(await visible(page, 'startBtn'), true);
    assert.equal(await visible(page, 'stopBtn'), false);
    assert.equal(await visible(page, 'previewVideo'), false);
    assert.deepEqual(await page.evaluate(() => [ws, localStream, pc]), [null, null, null]);
    assert.equal(receiver.has('joined'), false);
    assert.deepEqual(page.errors, []);
    receiver.close();
    await page.close();
  });

  it('stops the share when the receiver goes away', async () => {
    const receiver = await TestReceiver.connect(`${wsBase}/ws?role=receiver`);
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
    receiver.close();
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
