// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Shared pieces of the browser tests: the signaling server as a child process, a receiver held by
// the test, a real Chromium driven by playwright-core, and a second peer that answers the page's
// offer so that media really flows.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readlinkSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';
import chromiumFlags from './chromium_flags.cjs';
import WebSocket, { WebSocketServer } from 'ws';

export const { CHROMIUM, CHROMIUM_ARGS, withLanguage } = chromiumFlags;
export const ERROR_COLOUR = 'rgb(248, 113, 113)';
export const INFO_COLOUR = 'rgb(56, 189, 248)';
export const DOWNLOAD_BASE = 'https://downloads.example.invalid/glimmora';

const WAIT_MS = 20000;

// Why the browser tests cannot run here, or null when they can.
export function missingFacility() {
  if (!process.env.GLIMMORA_SERVER || !existsSync(process.env.GLIMMORA_SERVER))
    return 'GLIMMORA_SERVER does not name the built glimmora-server';
  if (!CHROMIUM) return 'chromium is not installed (not found on PATH)';
  if (!process.env.DISPLAY) return 'no DISPLAY (run under scripts/with-test-env.sh)';
  return null;
}

export function scratchDir(prefix) {
  return mkdtempSync(join(tmpdir(), `glimmora-e2e-${prefix}-`));
}

// Runs glimmora-server with no STUN server (the page must never reach outside addresses) and its
// certificate in a private directory.
// remoteReceivers: the test's receiver connection comes from a non-loopback address (the server
// listens on another one), which the server refuses unless told otherwise.
export async function startServer({ address = null, tlsDir, remoteReceivers = false } = {}) {
  const args = ['--port', '0', '--stun', '', '--download-base', DOWNLOAD_BASE, '--tls-dir', tlsDir];
  args.push(...(address ? ['--address', address] : ['--loopback']));
  if (remoteReceivers) args.push('--allow-remote-receivers');
  const child = spawn(process.env.GLIMMORA_SERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${stderr}`)), WAIT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}: ${stderr}`));
    });
  });
  return {
    port,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([exited, delay(5000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The receiver's own connection, as the receiver screen makes it: it gets the room's PIN and
// every message that the server relays or announces.
export class TestReceiver {
  static async connect(url) {
    const receiver = new TestReceiver(new WebSocket(url, { rejectUnauthorized: false }));
    const pin = await receiver.next('pin');
    receiver.pin = pin.pin;
    receiver.roomId = pin.roomId;
    return receiver;
  }

  constructor(socket) {
    this.socket = socket;
    this.messages = [];
    this.waiters = [];
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      this.messages.push(JSON.parse(String(data)));
      this._wake();
    });
    socket.on('close', () => this._wake());
  }

  _wake() {
    for (const wake of this.waiters.splice(0)) wake();
  }

  // The first message of that type not taken yet.
  async next(type, timeoutMs = WAIT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.messages.findIndex((m) => m.type === type);
      if (index >= 0) return this.messages.splice(index, 1)[0];
      const left = deadline - Date.now();
      if (left <= 0) {
        const seen = this.messages.map((m) => m.type).join(', ');
        throw new Error(`no "${type}" message within ${timeoutMs} ms (waiting: ${seen})`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, left);
      });
    }
  }

  has(type) {
    return this.messages.some((m) => m.type === type);
  }

  send(message) {
    this.socket.send(JSON.stringify(message));
  }

  // Settles once the closing handshake is over: the server has seen this connection go.
  close() {
    const closed = new Promise((resolve) => {
      if (this.socket.readyState === WebSocket.CLOSED) resolve();
      else this.socket.once('close', resolve);
    });
    this.socket.close();
    return closed;
  }
}

// Something that answers on the receiver's address but is not the receiver: it serves the real
// page (as a real server rendered it) on loopback and speaks to it on /ws as `play(connection)`
// says. `connection` is a TestReceiver over the page's socket (next() gives what the page sent),
// with `url`, `sent` (every message the page sent, in order), `played` (what play returned) and
// `closed` (settles when the socket closes).
export async function startFakeReceiver(pageHtml, play) {
  const http = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(pageHtml);
  });
  const sockets = new WebSocketServer({ server: http, path: '/ws' });
  const connections = [];
  sockets.on('connection', (socket, request) => {
    const connection = new TestReceiver(socket);
    connection.url = request.url;
    connection.sent = [];
    socket.on('message', (data) => connection.sent.push(JSON.parse(String(data))));
    connection.closed = new Promise((resolve) => socket.once('close', resolve));
    connections.push(connection);
    connection.played = play(connection);
    connection.played.catch(() => {}); // the test awaits it
  });
  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  return {
    port: http.address().port,
    connections,
    async stop() {
      for (const client of sockets.clients) client.terminate();
      await new Promise((resolve) => sockets.close(resolve));
      await new Promise((resolve) => http.close(resolve));
    },
  };
}

// The promise's value, or a failure naming `what` after a generous time (only to stop a hang).
export async function within(promise, what, timeoutMs = WAIT_MS) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// Chromium with the flags shared by every browser test, optionally inside a network namespace.
// `languages`: the browser's languages ("en-US,en"); Turkish when not given.
export async function launchBrowser({ netns = null, scratch, languages = null } = {}) {
  let executablePath = CHROMIUM;
  const env = { ...process.env };
  if (netns) {
    executablePath = join(scratch, 'chromium-in-netns.sh');
    writeFileSync(executablePath, `#!/bin/sh\nexec nsenter --net="$GLIMMORA_NETNS" ${CHROMIUM} "$@"\n`);
    chmodSync(executablePath, 0o755);
    env.GLIMMORA_NETNS = netns;
  }
  return chromium.launch({
    executablePath,
    headless: false,
    env,
    timeout: 60000,
    args: languages ? [...withLanguage(languages)] : [...CHROMIUM_ARGS],
  });
}

// Chromium aborts a navigation with ERR_NETWORK_CHANGED when an interface changes under it, as
// a test's fresh veth pair may still do while the browser starts; such a load is tried again.
export async function gotoSettled(page, url) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await page.goto(url);
    } catch (error) {
      if (attempt >= 3 || !String(error.message).includes('ERR_NETWORK_CHANGED')) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
}

// Opens the page and records every text that the status line shows, in order, and every
// WebSocket the page opens with the frames it sends there (page.sockets: {url, sent}), as the
// browser itself reports them.
export async function openPage(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.sockets = [];
  page.on('websocket', (socket) => {
    const record = { url: socket.url(), sent: [] };
    page.sockets.push(record);
    socket.on('framesent', (frame) => record.sent.push(String(frame.payload)));
  });
  await gotoSettled(page, url);
  await page.evaluate(() => {
    window.statusHistory = [];
    const box = document.getElementById('statusBox');
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) window.statusHistory.push(node.textContent);
    }).observe(box, { childList: true });
  });
  return page;
}

// The types of the messages that the page sent on its sockets, in order.
export function sentTypes(page) {
  return page.sockets.flatMap((socket) => socket.sent.map((frame) => JSON.parse(frame).type));
}

export async function statusHistory(page) {
  return page.evaluate(() => window.statusHistory);
}

export async function statusOf(page) {
  return page.evaluate(() => {
    const box = document.getElementById('statusBox');
    return { text: box.textContent, colour: getComputedStyle(box).color };
  });
}

export async function waitForStatus(page, text, timeoutMs = WAIT_MS) {
  await page.waitForFunction(
    (expected) => document.getElementById('statusBox').textContent === expected,
    text,
    { timeout: timeoutMs },
  );
}

export async function visible(page, id) {
  return page.locator(`#${id}`).isVisible();
}

// A second peer, in its own page of a secure origin, that plays the receiver's media side: it
// answers the page's offer and exchanges ICE candidates through the test's receiver connection.
export async function attachAnsweringPeer(context, url, receiver) {
  const peer = await context.newPage();
  await peer.exposeFunction('sendIce', (to, payload) => receiver.send({ type: 'ice', to, payload }));
  await gotoSettled(peer, url);
  await peer.evaluate(() => {
    window.rx = new RTCPeerConnection({ iceServers: [] });
    window.rx.onicecandidate = (event) => {
      if (event.candidate && window.rxSender)
        window.sendIce(window.rxSender, {
          candidate: event.candidate.candidate,
          sdpMid: event.candidate.sdpMid,
          sdpMLineIndex: event.candidate.sdpMLineIndex,
        });
    };
  });
  return {
    page: peer,
    async answer(offer) {
      const answer = await peer.evaluate(async ({ from, payload }) => {
        window.rxSender = from;
        await window.rx.setRemoteDescription(payload);
        const description = await window.rx.createAnswer();
        await window.rx.setLocalDescription(description);
        return { sdp: description.sdp, type: description.type };
      }, offer);
      receiver.send({ type: 'answer', to: offer.from, payload: answer });
    },
    async addIce(payload) {
      await peer.evaluate((candidate) => window.rx.addIceCandidate(candidate), payload);
    },
    // Video frames that this peer has decoded from the page's stream.
    async framesDecoded() {
      return peer.evaluate(async () => {
        const stats = await window.rx.getStats();
        let frames = 0;
        stats.forEach((s) => {
          if (s.type === 'inbound-rtp' && s.kind === 'video') frames += s.framesDecoded || 0;
        });
        return frames;
      });
    },
  };
}

// Relays the page's candidates to the answering peer until stopped.
export function forwardIce(receiver, peer) {
  let running = true;
  const done = (async () => {
    while (running) {
      let message;
      try {
        message = await receiver.next('ice', 500);
      } catch {
        continue;
      }
      await peer.addIce(message.payload);
    }
  })();
  return async () => {
    running = false;
    await done;
  };
}

export async function waitFor(predicate, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await delay(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A network namespace joined to this one by a veth pair, with addresses that only the test uses.
export function createNetns() {
  const id = `${process.pid % 10000}${Math.floor(Math.random() * 90 + 10)}`;
  const subnet = (process.pid + Math.floor(Math.random() * 64)) % 250;
  const ns = {
    hostIf: `glmh${id}`,
    nsIf: 'glmn0',
    hostAddress: `10.213.${subnet}.1`,
    nsAddress: `10.213.${subnet}.2`,
    holder: null,
    path: null,
  };
  // The namespace has no name: a process that does nothing holds it, and dies with this one
  // (setpriv's parent-death signal), taking the namespace and the veth pair with it however
  // the test ends.
  ns.holder = spawn('setpriv', ['--pdeathsig', 'KILL', 'unshare', '--net', 'sleep', 'infinity'], {
    stdio: 'ignore',
  });
  ns.holder.unref(); // it must not keep this process alive
  const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const inNs = (...args) =>
    execFileSync('nsenter', [`--net=${ns.path}`, 'ip', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    if (!ns.holder.pid) throw new Error('cannot start setpriv');
    ns.path = `/proc/${ns.holder.pid}/ns/net`;
    const own = readlinkSync('/proc/self/ns/net');
    const pause = new Int32Array(new SharedArrayBuffer(4));
    for (let i = 0; i < 100 && readlinkSafe(ns.path) === own; i++) Atomics.wait(pause, 0, 0, 50);
    if (readlinkSafe(ns.path) === own) throw new Error('the namespace holder did not start');
    ip('link', 'add', ns.hostIf, 'type', 'veth', 'peer', 'name', ns.nsIf);
    // No IPv6 link-local addresses: they would appear a moment later (after duplicate address
    // detection) and make a running browser see its network change.
    ip('link', 'set', ns.hostIf, 'addrgenmode', 'none');
    ip('link', 'set', ns.nsIf, 'netns', String(ns.holder.pid));
    inNs('link', 'set', ns.nsIf, 'addrgenmode', 'none');
    ip('addr', 'add', `${ns.hostAddress}/30`, 'dev', ns.hostIf);
    ip('link', 'set', ns.hostIf, 'up');
    inNs('addr', 'add', `${ns.nsAddress}/30`, 'dev', ns.nsIf);
    inNs('link', 'set', ns.nsIf, 'up');
    inNs('link', 'set', 'lo', 'up');
    // Browsers gather ICE candidates only on a machine with a default route. This one has no
    // gateway: nothing answers for other addresses on the veth, so no packet can leave.
    inNs('route', 'add', 'default', 'dev', ns.nsIf);
  } catch (error) {
    deleteNetns(ns);
    throw new Error(`cannot create a network namespace: ${String(error.stderr || error.message).trim()}`);
  }
  return ns;
}

function readlinkSafe(path) {
  try {
    return readlinkSync(path);
  } catch {
    return null;
  }
}

// Ends the namespace now (it would end with this process anyway).
export function deleteNetns(ns) {
  try {
    execFileSync('ip', ['link', 'del', ns.hostIf], { stdio: 'ignore' });
  } catch {
    // already gone
  }
  ns.holder?.kill('SIGKILL');
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}
