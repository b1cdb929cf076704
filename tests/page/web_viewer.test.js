'use strict';
// The reference server's web viewer page in Chromium, under the policy the server sends, with a
// stand-in server (REST routes and the signaling socket) and a stand-in RTCPeerConnection whose
// data channels record what the page sends: the key names against the host's key table, the
// offer's shape and the signaling order, the hot keys, the releases, the pointer and the
// statistics. The real session runs in tests/e2e/web_viewer_e2e_test.cc.
const {describe, test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {chromium} = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const HTML = fs.readFileSync(process.env.CORVANE_WEB_HTML ||
                             path.join(ROOT, 'server', 'web', 'index.html'), 'utf8');
const KEYS_CC = fs.readFileSync(path.join(ROOT, 'src', 'input', 'keys.cc'), 'utf8');
const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = process.env.CORVANE_PAGE_ARTIFACTS || '';
const ORIGIN = 'http://corvane-web.test';

// The policy as the server builds it: the inline script and style by their hashes.
function policy(html) {
  const inner = (open, close) => {
    const from = html.indexOf(open) + open.length;
    return html.slice(from, html.indexOf(close, from));
  };
  const hash = (t) => `'sha256-${crypto.createHash('sha256').update(t).digest('base64')}'`;
  return `default-src 'none'; script-src ${hash(inner('<script>', '</script>'))}; style-src ` +
      `${hash(inner('<style>', '</style>'))}; connect-src 'self'; media-src 'self' blob:; ` +
      `img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'`;
}

// The host's key names, read from its table.
const HOST_KEYS = [...KEYS_CC.matchAll(/\{"(\w+)", [NE]\(0x[0-9A-F]+\)\}/g)].map((m) => m[1]);

// Replaces RTCPeerConnection before the page runs: channels record sends and open on demand;
// window.__rtc holds what the page did.
function fakeRTC() {
  const rtc = {pcs: [], sent: []};
  window.__rtc = rtc;
  class Channel extends EventTarget {
    constructor(label) {
      super();
      this.label = label;
      this.readyState = 'connecting';
      this.bufferedAmount = 0;
    }
    send(text) {
      if (this.readyState !== 'open') throw new Error('not open');
      rtc.sent.push({label: this.label, m: JSON.parse(text)});
    }
    close() { this.readyState = 'closed'; }
    open() {
      this.readyState = 'open';
      if (this.onopen) this.onopen();
    }
    deliver(m) { if (this.onmessage) this.onmessage({data: JSON.stringify(m)}); }
  }
  window.RTCPeerConnection = class {
    constructor(config) {
      this.config = config;
      this.transceivers = [];
      this.channels = [];
      this.connectionState = 'new';
      this.closed = false;
      this.remote = null;
      this.added = [];
      rtc.pcs.push(this);
    }
    addTransceiver(kind, init) { this.transceivers.push({kind, direction: init.direction}); }
    createDataChannel(label) {
      const c = new Channel(label);
      this.channels.push(c);
      return c;
    }
    async createOffer() { return {type: 'offer', sdp: 'v=0\r\noffer\r\n'}; }
    async setLocalDescription(d) {
      this.localDescription = d;
      setTimeout(() => this.onicecandidate && this.onicecandidate({candidate: {
        toJSON: () => ({candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0',
                        sdpMLineIndex: 0, usernameFragment: 'uf'})}}), 0);
    }
    async setRemoteDescription(d) { this.remote = d; }
    async addIceCandidate(c) { this.added.push(c); }
    async getStats() { return new Map(); }
    close() { this.closed = true; }
  };
  // A picture of 400 x 300 from a canvas, as the host's video track.
  rtc.showPicture = (pc) => {
    const c = document.createElement('canvas');
    c.width = 400;
    c.height = 300;
    const g = c.getContext('2d');
    const paint = () => {
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 200, 300);
      g.fillStyle = '#000';
      g.fillRect(200, 0, 200, 300);
    };
    paint();
    setInterval(paint, 30);
    const track = c.captureStream(30).getVideoTracks()[0];
    pc.ontrack({track});
  };
}

async function openPage(browser) {
  const context = await browser.newContext({viewport: {width: 1000, height: 650}, locale: 'ko-KR'});
  context.setDefaultTimeout(15000);
  await context.addInitScript(fakeRTC);
  const signals = [];
  const outside = [];
  let socket = null;
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const json = (body) => route.fulfill({status: 200, contentType: 'application/json',
                                          body: JSON.stringify(body)});
    if (url.origin !== ORIGIN) {
      outside.push(url.href);
      return route.abort();
    }
    if (url.pathname === '/') {
      return route.fulfill({status: 200, contentType: 'text/html; charset=utf-8', body: HTML,
                            headers: {'Content-Security-Policy': policy(HTML)}});
    }
    if (url.pathname === '/api/auth/login') {
      return json({token: 'tok-1', user: {id: 'u1', username: 'kim', role: 'admin'}});
    }
    if (url.pathname === '/api/devices') return json({devices: DEVICES});
    if (url.pathname === '/api/ice-servers') return json({ice_servers: []});
    outside.push(url.href);
    return route.abort();
  });
  await context.routeWebSocket(ORIGIN.replace('http', 'ws') + '/ws', (ws) => {
    socket = ws;
    ws.onMessage((text) => {
      const m = JSON.parse(text);
      signals.push(m);
      if (m.type === 'hello') {
        ws.send(JSON.stringify({type: 'hello_ok'}));
        ws.send(JSON.stringify({type: 'devices', devices: DEVICES}));
      } else if (m.type === 'connect') {
        ws.send(JSON.stringify({type: 'connected', session_id: 's1', device_id: m.device_id}));
      } else if (m.type === 'offer') {
        ws.send(JSON.stringify({type: 'answer', session_id: 's1',
                                sdp: {type: 'answer', sdp: 'v=0\r\na=ssrc:1 cname:x\r\nanswer'}}));
        ws.send(JSON.stringify({type: 'candidate', session_id: 's1',
                                candidate: {candidate: 'candidate:9 1 udp 1 127.0.0.1 9 typ host',
                                            sdpMid: '0'}}));
      }
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(ORIGIN + '/');
  return {context, page, signals, outside, errors, socket: () => socket};
}

const DEVICES = [
  {id: 'd1', name: '거실 PC', hostname: 'LIVING', os: 'windows', screen: '400x300', online: true,
   last_seen: '2026-03-05T04:07:00Z'},
  {id: 'd2', name: '', hostname: 'OLD', os: 'windows', screen: '', online: false,
   last_seen: '2026-03-01T00:00:00Z'},
];

// Signs in, connects to the first device, opens both channels and shows a picture.
async function inSession(browser) {
  const o = await openPage(browser);
  const {page} = o;
  await page.fill('#inpUser', 'kim');
  await page.fill('#inpPass', 'password-1');
  await page.click('#btnLogin');
  await page.locator('#deviceList li', {hasText: '거실 PC'}).locator('button').click();
  await page.waitForFunction(() => window.__rtc.pcs.length === 1 &&
                                   window.__rtc.pcs[0].remote !== null);
  await page.evaluate(() => {
    const pc = window.__rtc.pcs[0];
    pc.channels.forEach((c) => c.open());
    pc.connectionState = 'connected';
    pc.onconnectionstatechange();
    window.__rtc.showPicture(pc);
  });
  await page.waitForFunction(() => document.getElementById('screen').videoWidth === 400);
  await page.locator('#sessionState', {hasText: '거실 PC — 제어 가능'}).waitFor();
  return o;
}

const sent = (page, label = 'input') => page.evaluate(
    (l) => window.__rtc.sent.filter((s) => s.label === l).map((s) => s.m), label);
const clearSent = (page) => page.evaluate(() => { window.__rtc.sent.length = 0; });
const keyEvent = (page, type, code, extra = {}) => page.evaluate(
    ([t, c, x]) => document.dispatchEvent(new KeyboardEvent(t, {code: c, bubbles: true,
                                                                cancelable: true, ...x})),
    [type, code, extra]);

describe('web viewer page', {timeout: 120000}, () => {
  let browser;
  before(async () => {
    browser = await chromium.launch({executablePath: CHROMIUM, timeout: 30000});
  });
  after(async () => { await browser?.close(); });

  test('signs in, lists devices and runs a session as the native viewer does', async () => {
    const {context, page, signals, outside, errors} = await inSession(browser);
    assert.equal(await page.getAttribute('html', 'lang'), 'ko');
    const pc = await page.evaluate(() => {
      const p = window.__rtc.pcs[0];
      return {transceivers: p.transceivers, channels: p.channels.map((c) => c.label),
              remote: p.remote, added: p.added, config: p.config};
    });
    assert.deepEqual(pc.transceivers, [{kind: 'video', direction: 'recvonly'},
                                       {kind: 'audio', direction: 'recvonly'}]);
    assert.deepEqual(pc.channels, ['input', 'file']);
    assert.deepEqual(pc.config, {iceServers: []});
    assert.equal(pc.remote.sdp, 'v=0\r\nanswer', 'the answer without its SSRC lines');
    assert.deepEqual(pc.added, [{candidate: 'candidate:9 1 udp 1 127.0.0.1 9 typ host',
                                 sdpMid: '0'}]);
    assert.deepEqual(signals.map((m) => m.type), ['hello', 'connect', 'offer', 'candidate']);
    assert.deepEqual(signals[0], {type: 'hello', token: 'tok-1'});
    assert.deepEqual(signals[1], {type: 'connect', device_id: 'd1'});
    assert.deepEqual(signals[2], {type: 'offer', session_id: 's1',
                                  sdp: {type: 'offer', sdp: 'v=0\r\noffer\r\n'}});
    assert.deepEqual(signals[3].candidate, {candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host',
                                            sdpMid: '0', sdpMLineIndex: 0,
                                            usernameFragment: 'uf'});
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvane.token')), 'tok-1');
    assert.equal(await page.evaluate(() => document.cookie), '');
    if (ARTIFACTS) {
      fs.mkdirSync(ARTIFACTS, {recursive: true});
      await page.screenshot({path: path.join(ARTIFACTS, 'web-viewer-session.png')});
    }

    // Ending: held keys let go of, "bye", back to the list.
    await keyEvent(page, 'keydown', 'ShiftLeft');
    await clearSent(page);
    await page.click('#btnEnd');
    assert.deepEqual(await sent(page), [{t: 'ku', k: 'ShiftLeft'}]);
    assert.deepEqual(signals.at(-1), {type: 'bye', session_id: 's1'});
    assert.ok(await page.evaluate(() => window.__rtc.pcs[0].closed));
    await page.locator('#deviceList li').first().waitFor();
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('every key name of the host is sent for its KeyboardEvent.code, and no other',
       async () => {
         assert.equal(HOST_KEYS.length, 108, 'the host table as read from keys.cc');
         const {context, page} = await inSession(browser);
         const pageNames = [];
         for (const code of HOST_KEYS) {
           await clearSent(page);
           if (code === 'F11') continue;  // the full-screen hot key, below
           await keyEvent(page, 'keydown', code);
           await keyEvent(page, 'keyup', code);
           const got = await sent(page);
           assert.deepEqual(got, [{t: 'kd', k: code}, {t: 'ku', k: code}], code);
           pageNames.push(code);
         }
         assert.equal(pageNames.length, 107);
         // The names some systems give the Korean keys, and codes the host does not know.
         for (const [code, name] of [['Lang1', 'HangulMode'], ['Lang2', 'Hanja']]) {
           await clearSent(page);
           await keyEvent(page, 'keydown', code);
           await keyEvent(page, 'keyup', code);
           assert.deepEqual(await sent(page), [{t: 'kd', k: name}, {t: 'ku', k: name}]);
         }
         await clearSent(page);
         for (const code of ['F13', 'MediaPlayPause', 'Fn', '']) {
           await keyEvent(page, 'keydown', code);
           await keyEvent(page, 'keyup', code);
         }
         assert.deepEqual(await sent(page), []);
         // A key the local input method takes sends nothing; its text goes as "tx".
         await keyEvent(page, 'keydown', 'KeyG', {key: 'Process', isComposing: true});
         await page.evaluate(() => document.getElementById('keySink').dispatchEvent(
             new CompositionEvent('compositionend', {data: '한a'})));
         assert.deepEqual(await sent(page), [{t: 'tx', text: '한'}]);
         // Text a layout gives beyond ASCII goes with its key.
         await clearSent(page);
         await keyEvent(page, 'keydown', 'Digit2', {key: 'é'});
         assert.deepEqual(await sent(page), [{t: 'kd', k: 'Digit2'}, {t: 'tx', text: 'é'}]);
         await context.close();
       });

  test('hot keys send nothing for themselves; Ctrl and Alt otherwise reach the host',
       async () => {
         const {context, page} = await inSession(browser);
         await clearSent(page);
         // Ctrl+Alt+S: one-to-one scale, nothing sent, not even the modifiers.
         await keyEvent(page, 'keydown', 'ControlLeft');
         await keyEvent(page, 'keydown', 'AltLeft');
         await keyEvent(page, 'keydown', 'KeyS');
         await keyEvent(page, 'keyup', 'KeyS');
         await keyEvent(page, 'keyup', 'AltLeft');
         await keyEvent(page, 'keyup', 'ControlLeft');
         assert.deepEqual(await sent(page), []);
         assert.ok(await page.evaluate(() => document.getElementById('stage').classList
                                                 .contains('scroll')));
         // Ctrl+Alt+A mutes: only the "aud" switch goes out.
         await keyEvent(page, 'keydown', 'ControlRight');
         await keyEvent(page, 'keydown', 'AltRight');
         await keyEvent(page, 'keydown', 'KeyA');
         await keyEvent(page, 'keyup', 'KeyA');
         await keyEvent(page, 'keyup', 'AltRight');
         await keyEvent(page, 'keyup', 'ControlRight');
         assert.deepEqual(await sent(page), [{t: 'aud'}]);
         // F11 alone: full screen, nothing sent.
         await clearSent(page);
         await keyEvent(page, 'keydown', 'F11');
         await keyEvent(page, 'keyup', 'F11');
         assert.deepEqual(await sent(page), []);
         // Ctrl+C goes through, the held-back Ctrl first.
         await keyEvent(page, 'keydown', 'ControlLeft');
         await keyEvent(page, 'keydown', 'KeyC');
         await keyEvent(page, 'keyup', 'KeyC');
         await keyEvent(page, 'keyup', 'ControlLeft');
         // Alt tapped alone reaches the host as a press and its release.
         await keyEvent(page, 'keydown', 'AltLeft');
         await keyEvent(page, 'keyup', 'AltLeft');
         assert.deepEqual(await sent(page), [
           {t: 'kd', k: 'ControlLeft'}, {t: 'kd', k: 'KeyC'}, {t: 'ku', k: 'KeyC'},
           {t: 'ku', k: 'ControlLeft'}, {t: 'kd', k: 'AltLeft'}, {t: 'ku', k: 'AltLeft'}]);
         // Ctrl+Alt+M with two monitors: the next one is asked for, the keys stay local.
         await clearSent(page);
         await page.evaluate(() => window.__rtc.pcs[0].channels[0].deliver(
             {t: 'mons', monitors: [{index: 0}, {index: 1}]}));
         await keyEvent(page, 'keydown', 'ControlLeft');
         await keyEvent(page, 'keydown', 'AltLeft');
         await keyEvent(page, 'keydown', 'KeyM');
         assert.deepEqual(await sent(page), [{t: 'mon', mon: 1}]);
         await context.close();
       });

  test('the tab losing the focus lets go of every key and button', async () => {
    const {context, page} = await inSession(browser);
    const box = await page.locator('#screen').boundingBox();
    await keyEvent(page, 'keydown', 'ShiftLeft');
    await keyEvent(page, 'keydown', 'KeyQ');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({button: 'right'});
    await keyEvent(page, 'keydown', 'ControlLeft');  // held back, never sent: nothing to undo
    await clearSent(page);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await sent(page), [{t: 'mu', b: 2}, {t: 'ku', k: 'ShiftLeft'},
                                        {t: 'ku', k: 'KeyQ'}]);
    await clearSent(page);
    await page.mouse.up({button: 'right'});
    await keyEvent(page, 'keyup', 'KeyQ');
    assert.deepEqual(await sent(page), [], 'released already');
    await context.close();
  });

  test('the pointer as fractions of the picture; the bars take no clicks; the wheel',
       async () => {
         const {context, page} = await inSession(browser);
         const box = await page.locator('#screen').boundingBox();
         // The picture is 4:3 in a wider stage: bars left and right.
         const w = box.height * 4 / 3;
         const left = box.x + (box.width - w) / 2;
         await clearSent(page);
         await page.mouse.click(left - 10, box.y + box.height / 2);  // on the bar
         assert.deepEqual(await sent(page), []);
         await page.mouse.move(left + w * 0.25, box.y + box.height * 0.75);
         await page.mouse.down();
         await page.mouse.up();
         const got = await sent(page);
         const moves = got.filter((m) => m.t === 'mm');
         assert.ok(moves.length >= 1);
         const last = moves.at(-1);
         assert.ok(Math.abs(last.x - 0.25) < 0.01 && Math.abs(last.y - 0.75) < 0.01,
                   JSON.stringify(last));
         assert.deepEqual(got.slice(-2), [{t: 'md'}, {t: 'mu'}], 'the left button has no b');
         await clearSent(page);
         await page.mouse.wheel(0, 100);
         await page.waitForFunction(() => window.__rtc.sent.length > 0);
         assert.deepEqual(await sent(page), [{t: 'mw', dy: 120}]);
         await context.close();
       });

  test('sound plays from the first click on; the clipboard falls back where it is refused',
       async () => {
         const {context, page} = await inSession(browser);
         assert.equal(await page.evaluate(() => document.getElementById('screen').muted), true);
         // The page is not on a secure origin here, so it has no clipboard API: it shows the
         // host's text in a panel. A clipboard that refuses both ways is the same.
         assert.equal(await page.evaluate(() => navigator.clipboard), undefined);
         await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', {value: {
           readText: () => Promise.reject(new Error('NotAllowedError')),
           writeText: () => Promise.reject(new Error('NotAllowedError')),
         }}));
         const box = await page.locator('#screen').boundingBox();
         await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
         assert.equal(await page.evaluate(() => document.getElementById('screen').muted), false);
         assert.ok(await page.locator('#soundHint').isHidden());
         // The host's text: in a panel to copy from.
         await page.evaluate(() => window.__rtc.pcs[0].channels[0].deliver(
             {t: 'cb', text: '원격 텍스트'}));
         await page.locator('#clipPanel').waitFor();
         assert.equal(await page.inputValue('#clipText'), '원격 텍스트');
         // The local text: reading is refused on focus, so a button offers to send it.
         await page.evaluate(() => window.dispatchEvent(new Event('focus')));
         await page.locator('#btnPaste').waitFor();
         // The button asks for the text, as reading stays refused.
         page.once('dialog', (d) => d.accept('로컬 텍스트'));
         await clearSent(page);
         await page.click('#btnPaste');
         await page.waitForFunction(() => window.__rtc.sent.length > 0);
         assert.deepEqual(await sent(page), [{t: 'cb', text: '로컬 텍스트'}]);
         await context.close();
       });

  test('statistics every 2 s once "input" is open: ping, then ns', async () => {
    const {context, page} = await inSession(browser);
    await clearSent(page);
    await page.evaluate(() => window.__rtc.pcs[0].channels[0].deliver(
        {t: 'pong', ts: Date.now() - 7}));
    await page.waitForFunction(() => window.__rtc.sent.some((s) => s.m.t === 'ns'),
                               null, {timeout: 5000});
    const got = await sent(page);
    const i = got.findIndex((m) => m.t === 'ping');
    assert.ok(i >= 0 && got[i + 1].t === 'ns', JSON.stringify(got));
    assert.ok(got[i].ts > 0);
    assert.ok(got[i + 1].rtt >= 7 && got[i + 1].rtt < 1000, JSON.stringify(got[i + 1]));
    assert.ok(got[i + 1].fps > 0, 'the canvas picture counts frames');
    await context.close();
  });
});
