// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The browser as receiver, for the media tests: a blank Chromium page holds one RTCPeerConnection
// that answers an offer relayed to it. The test talks to it one JSON object a line:
//   in  (stdin):  {"type":"offer","sdp":...}   {"type":"ice","candidate":...,"sdpMid":...,
//                                               "sdpMLineIndex":...}
//   out (stdout): READY   ANSWER {"type":"answer","sdp":...}   ICE {candidate init}
//                 FRAMES <framesDecoded> <width>x<height>   ERROR <text>
// It runs until its standard input closes.
//   node browser_answerer.mjs <profile dir>
import { chromium } from 'playwright-core';
import readline from 'node:readline';
import chromiumFlags from '../../e2e/chromium_flags.cjs';

const [profile] = process.argv.slice(2);

const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumFlags.CHROMIUM,
  // Nothing is shown: the page only decodes, and a window would cover the screen being captured.
  headless: true,
  timeout: 60000,
  args: [...chromiumFlags.CHROMIUM_ARGS],
});

const page = context.pages()[0] ?? (await context.newPage());
page.on('pageerror', (error) => console.log(`ERROR page: ${error.message}`));
await page.exposeFunction('relayCandidate', (json) => console.log(`ICE ${json}`));
await page.setContent('<!doctype html><title>answerer</title><video autoplay muted></video>');
await page.evaluate(() => {
  window.pc = new RTCPeerConnection();
  pc.onicecandidate = (e) => {
    if (e.candidate) window.relayCandidate(JSON.stringify(e.candidate.toJSON()));
  };
  // Decoding needs a consumer on some Chromium builds: the track plays in a muted element.
  pc.ontrack = (e) => {
    const video = document.querySelector('video');
    video.srcObject = e.streams[0] ?? new MediaStream([e.track]);
  };
});
console.log('READY');

const serial = [];
let busy = Promise.resolve();
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  // One at a time, in order: a candidate must not be added before the offer that it belongs to.
  busy = busy.then(() => handle(message)).catch((e) => console.log(`ERROR ${e.message}`));
  serial.push(busy);
});

async function handle(message) {
  if (message.type === 'offer') {
    const answer = await page.evaluate(async (offer) => {
      await pc.setRemoteDescription(offer);
      await pc.setLocalDescription(await pc.createAnswer());
      return { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
    }, { type: 'offer', sdp: message.sdp });
    console.log(`ANSWER ${JSON.stringify(answer)}`);
  } else if (message.type === 'ice') {
    const { candidate, sdpMid, sdpMLineIndex } = message;
    await page.evaluate((c) => pc.addIceCandidate(c), { candidate, sdpMid, sdpMLineIndex });
  }
}

// What the page decodes, every half second.
const statsTimer = setInterval(async () => {
  const line = await page
    .evaluate(async () => {
      let frames = 0;
      let size = '0x0';
      (await pc.getStats()).forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') {
          frames = s.framesDecoded ?? 0;
          size = `${s.frameWidth ?? 0}x${s.frameHeight ?? 0}`;
        }
      });
      return `${frames} ${size} ${pc.iceConnectionState}`;
    })
    .catch((e) => `0 0x0 ${e.message}`);
  console.log(`FRAMES ${line}`);
}, 500);

await new Promise((resolve) => lines.on('close', resolve));
clearInterval(statsTimer);
await Promise.allSettled(serial);
await context.close();
