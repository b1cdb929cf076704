'use strict';
// The browser's half of the web viewer's end-to-end test: headless Chromium loads the page from
// the reference server, signs in, connects to the device and works it. Each step it reaches is
// printed as "STEP <name> ..." on standard error; where the test must look at the host first,
// it waits for a file named after the step in CORVANE_GO_DIR. Screenshots go to
// CORVANE_ARTIFACTS.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(name + ' is not set');
  return v;
};
const URL = env('CORVANE_URL');
const ARTIFACTS = env('CORVANE_ARTIFACTS');
const GO_DIR = env('CORVANE_GO_DIR');
const step = (name, extra = '') => process.stderr.write(`STEP ${name} ${extra}\n`);

async function waitGo(name, limitMs) {
  const file = path.join(GO_DIR, name);
  const until = Date.now() + limitMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error('no go for ' + name);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Mean luma of two column ranges of the picture the video element shows, at its own size.
function halvesLuma() {
  const v = document.getElementById('screen');
  const w = v.videoWidth, h = v.videoHeight;
  if (!w || !h) return null;
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d', {willReadFrequently: true});
  g.drawImage(v, 0, 0);
  const px = g.getImageData(0, 0, w, h).data;
  const mean = (x0, x1) => {
    let sum = 0, n = 0;
    for (let y = 0; y < h; y += 4) {
      for (let x = x0; x < x1; x += 4) {
        const i = (y * w + x) * 4;
        sum += 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
        n++;
      }
    }
    return sum / n;
  };
  return {w, h, left: mean(Math.round(w * 0.05), Math.round(w * 0.45)),
          right: mean(Math.round(w * 0.55), Math.round(w * 0.95))};
}

(async () => {
  fs.mkdirSync(ARTIFACTS, {recursive: true});
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: {width: 1100, height: 700},
    locale: 'ko-KR',
    timeout: 30000,
    args: [
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      // Loopback is the only network of the test: ICE must use it, with plain addresses.
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
    ],
  });
  let page = null;
  try {
    context.setDefaultTimeout(30000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: URL});
    // The page's peer connections, for the report of a failure.
    await context.addInitScript(() => {
      const Native = window.RTCPeerConnection;
      window.__pcs = [];
      window.RTCPeerConnection = function (...args) {
        const pc = new Native(...args);
        window.__pcs.push(pc);
        return pc;
      };
      window.RTCPeerConnection.prototype = Native.prototype;
    });
    page = context.pages()[0] || await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    const res = await page.goto(URL + '/');
    step('loaded', 'csp=' + JSON.stringify(res.headers()['content-security-policy'] || ''));
    await page.fill('#inpUser', env('CORVANE_USER'));
    await page.fill('#inpPass', env('CORVANE_PASSWORD'));
    await page.click('#btnLogin');
    const row = page.locator('#deviceList li', {hasText: env('CORVANE_DEVICE')});
    await row.locator('.pill', {hasText: '온라인'}).waitFor();
    await page.locator('#wsPill', {hasText: '서버 연결됨'}).waitFor();
    await page.screenshot({path: path.join(ARTIFACTS, 'web-devices.png')});
    step('listed');

    await row.locator('button', {hasText: '원격 연결'}).click();
    await page.locator('#sessionState', {hasText: '제어 가능'}).waitFor();
    let luma = null;
    const until = Date.now() + 30000;
    for (;;) {
      luma = await page.evaluate(halvesLuma);
      if (luma && luma.left > 200 && luma.right < 55) break;
      if (Date.now() > until) throw new Error('no picture of the halves: ' + JSON.stringify(luma));
      await page.waitForTimeout(100);
    }
    await page.screenshot({path: path.join(ARTIFACTS, 'web-session.png')});
    step('picture', JSON.stringify(luma));

    // Clipboard, browser to host: the local text goes when the page gets the focus.
    await page.evaluate(() => navigator.clipboard.writeText('브라우저에서 복사한 글'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    step('copied');
    // Host to browser: the test puts a text on the host's clipboard.
    await waitGo('copied', 30000);
    await page.waitForFunction(async () => (await navigator.clipboard.readText()) ===
                                            '호스트에서 복사한 글', null, {polling: 100});
    step('pasted');

    // A file dropped on the picture; the host's answer names where it went.
    const bytes = Buffer.alloc(40000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + (i >> 8)) & 0xff;
    const digest = require('node:crypto').createHash('sha256').update(bytes).digest('hex');
    await page.evaluate((b64) => {
      const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([raw], '보고서.bin'));
      document.getElementById('stage').dispatchEvent(
          new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    }, bytes.toString('base64'));
    const saved = page.locator('#notice', {hasText: '파일 전송 완료: '});
    await saved.waitFor();
    const savedPath = (await saved.textContent()).slice('파일 전송 완료: '.length);
    await page.screenshot({path: path.join(ARTIFACTS, 'web-file.png')});
    step('file', 'sha256=' + digest + ' path=' + savedPath);

    await page.keyboard.press('KeyA');
    step('typed');
    await page.keyboard.down('ShiftLeft');
    await page.keyboard.down('KeyQ');
    step('holding');
    await waitGo('holding', 30000);
    await page.click('#btnEnd');
    await page.locator('#deviceList li').first().waitFor();
    step('ended');
    // Closing the tab ends a session too.
    await row.locator('button', {hasText: '원격 연결'}).click();
    await page.locator('#sessionState', {hasText: '제어 가능'}).waitFor();
    step('again');
    await page.close();
    page = null;
    step('closed');
    // Statistics reached the host: the page sent "ns" (checked on the host's side by the test).
    if (errors.length) throw new Error('page errors: ' + errors.join(' | '));
    step('done');
  } catch (e) {
    if (page) {
      await page.screenshot({path: path.join(ARTIFACTS, 'web-failure.png')}).catch(() => {});
      const seen = await page.evaluate(() => document.body.innerText).catch(() => '');
      process.stderr.write('page text at the failure:\n' + seen + '\n');
      const rtc = await page.evaluate(async () => {
        const out = [];
        for (const pc of window.__pcs || []) {
          const stats = [];
          (await pc.getStats()).forEach((r) => {
            if (r.type === 'inbound-rtp' || r.type === 'candidate-pair' && r.nominated) {
              stats.push(r);
            }
          });
          out.push({state: pc.connectionState, remote: pc.remoteDescription &&
                    pc.remoteDescription.sdp, stats});
        }
        return JSON.stringify(out, null, 1);
      }).catch((e) => String(e));
      process.stderr.write('peer connections at the failure:\n' + rtc + '\n');
    }
    throw e;
  } finally {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
})().catch((e) => {
  process.stderr.write('FAILED ' + (e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
