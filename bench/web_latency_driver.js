'use strict';
// The browser's half of bench_web_latency: headless Chromium signs in to the reference server's
// web viewer, connects to the device and, for every picture the page's <video> presents, reads
// the painter's millisecond code (bench/time_code.h: 40 blocks of 24 pixels from (16, 16), 24
// value bits then a CRC-16/CCITT of them) and takes its age at the moment of presentation, on
// the bench's steady clock (CORVANE_CLOCK_OFFSET_MS: steady minus wall-clock milliseconds).
// After a 2 s warm-up it records CORVANE_SECONDS seconds and prints "AGES a,b,..." (ms, one a
// distinct code, when the picture was decoded) and "SHOWN a,b,..." (when it was presented) on
// standard output.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

const env = (n) => {
  if (!process.env[n]) throw new Error(n + ' is not set');
  return process.env[n];
};

function measure([seconds, offset]) {
  const MASK = 0xffffff, BITS = 40, BLOCK = 24, X = 16, Y = 16;
  const check = (v) => {
    let crc = 0xffff;
    for (let i = 2; i >= 0; --i) {
      crc ^= ((v >> (8 * i)) & 0xff) << 8;
      for (let b = 0; b < 8; ++b) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xffff
                                                      : (crc << 1) & 0xffff;
    }
    return crc;
  };
  const video = document.getElementById('screen');
  const canvas = document.createElement('canvas');
  canvas.width = X + BITS * BLOCK;
  canvas.height = Y + BLOCK;
  const g = canvas.getContext('2d', {willReadFrequently: true});
  const read = () => {
    g.drawImage(video, 0, 0, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let value = 0, crc = 0;
    for (let i = 0; i < BITS; ++i) {
      const x0 = X + i * BLOCK + BLOCK / 4, y0 = Y + BLOCK / 4;
      let sum = 0;
      for (let y = y0; y < y0 + BLOCK / 2; ++y) {
        for (let x = x0; x < x0 + BLOCK / 2; ++x) {
          const p = (y * canvas.width + x) * 4;
          sum += (29 * px[p + 2] + 150 * px[p + 1] + 77 * px[p] + 128) >> 8;
        }
      }
      const mean = Math.floor(sum / (BLOCK / 2 * BLOCK / 2));
      if (mean > 64 && mean < 192) return null;
      const bit = mean >= 128 ? 1 : 0;
      if (i < 24) value = value * 2 + bit; else crc = crc * 2 + bit;
    }
    return check(value) === crc ? value : null;
  };
  return new Promise((resolve) => {
    const ages = [], seen = new Set();
    const start = performance.now();
    const tick = (now, meta) => {
      const at = performance.now() - start;
      if (at > 2000 + seconds * 1000) return resolve(ages);
      const code = read();
      if (at > 2000 && code !== null && !seen.has(code)) {
        seen.add(code);
        const steady = (t) => Math.round(performance.timeOrigin + t + offset) & MASK;
        // Decoded (as the native viewer's figure is taken) and presented on the page.
        const decoded = meta.receiveTime !== undefined && meta.processingDuration !== undefined
            ? steady(meta.receiveTime + meta.processingDuration * 1000) : null;
        // Signed: a clock offset taken a millisecond off may put a picture before its code.
        const age = (t) => {
          const d = (t - code) & MASK;
          return d > MASK / 2 ? d - MASK - 1 : d;
        };
        ages.push([decoded === null ? null : age(decoded), age(steady(meta.presentationTime))]);
      }
      video.requestVideoFrameCallback(tick);
    };
    video.requestVideoFrameCallback(tick);
  });
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: {width: 1400, height: 800},
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
           '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  try {
    context.setDefaultTimeout(30000);
    const page = context.pages()[0] || await context.newPage();
    await page.goto(env('CORVANE_URL') + '/');
    await page.fill('#inpUser', env('CORVANE_USER'));
    await page.fill('#inpPass', env('CORVANE_PASSWORD'));
    await page.click('#btnLogin');
    const row = page.locator('#deviceList li', {hasText: env('CORVANE_DEVICE')});
    await row.locator('.pill', {hasText: '온라인'}).waitFor();
    await row.locator('button').click();
    await page.waitForFunction(() => document.getElementById('screen').videoWidth > 0);
    const ages = await page.evaluate(measure, [Number(env('CORVANE_SECONDS')),
                                               Number(env('CORVANE_CLOCK_OFFSET_MS'))]);
    process.stdout.write('AGES ' + ages.filter((a) => a[0] !== null).map((a) => a[0]).join(',') +
                         '\n');
    process.stdout.write('SHOWN ' + ages.map((a) => a[1]).join(',') + '\n');
    await page.click('#btnEnd');
  } finally {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
})().catch((e) => {
  process.stderr.write('FAILED ' + (e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
