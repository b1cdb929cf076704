'use strict';
// Shared fixture of the page tests: one headless Chromium per test file, a fresh context per
// case, and a stand-in for the application: every bound function is a recorder that answers a
// promise (null, or a canned value or failure set per function).
const fs = require('node:fs');
const path = require('node:path');
const {chromium} = require('playwright-core');

const PAGE_HTML = process.env.CORVANE_PAGE_HTML ||
    path.join(__dirname, '..', '..', 'src', 'ui', 'page', 'index.html');
const ARTIFACTS = process.env.CORVANE_PAGE_ARTIFACTS || '';
const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
// The page is served under this address; every other request is refused and recorded.
const PAGE_URL = 'http://corvane-page.test/';

const BOUND = [
  'corvaneReady',        'corvaneCheckServer',    'corvaneAuthSubmit',
  'corvaneToggleHost',   'corvaneRefreshDevices', 'corvaneConnectDevice',
  'corvaneDeleteDevice', 'corvaneCreateInvite',   'corvaneListInvites',
  'corvaneDeleteInvite', 'corvaneListSessions',   'corvaneRotateDeviceToken',
  'corvaneSaveSettings', 'corvaneQuitApp',        'corvaneCopyText',
  'corvaneLogout',       'corvaneStartDrag',      'corvaneStartTopResize',
  'corvaneMinimize',     'corvaneToggleMaximize', 'corvaneClose',
  'corvaneRenameDevice', 'corvaneDisconnectViewer',
];

function installBridge(names) {
  window.__calls = [];
  window.__answers = {};
  for (const name of names) {
    window[name] = (...args) => {
      window.__calls.push({name, args});
      const a = window.__answers[name];
      if (a && 'reject' in a) return Promise.reject(new Error(a.reject));
      return Promise.resolve(a ? a.value : null);
    };
  }
}

const html = fs.readFileSync(PAGE_HTML);

async function launch() {
  return chromium.launch({executablePath: CHROMIUM, timeout: 30000});
}

async function newContext(browser, bridge, width, height) {
  const context = await browser.newContext({
    viewport: {width, height},
    locale: 'ko-KR',
    timezoneId: 'Asia/Seoul',
  });
  // Generous for a loaded CI machine; a case that passes takes milliseconds.
  context.setDefaultTimeout(15000);
  if (bridge) await context.addInitScript(installBridge, BOUND);
  const outside = [];
  await context.route('**/*', (route) => {
    if (route.request().url() === PAGE_URL) {
      return route.fulfill({status: 200, contentType: 'text/html; charset=utf-8', body: html});
    }
    outside.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return {context, page, outside, errors};
}

const pooled = new WeakMap();

// Opens the page at the given size with the stand-in bridge in place before its script runs,
// and resolves once the page has announced itself with corvaneReady. With the bridge, one page
// per browser is loaded afresh for each case (a new document: state, focus and timers start
// over), which is several times quicker than a new context; `fresh` asks for a context of the
// case's own (one whose clock it may take over). `done` ends the case.
async function open(browser, {width = 1000, height = 720, bridge = true, fresh = false} = {}) {
  let slot;
  const pool = bridge && !fresh;
  if (pool) {
    slot = pooled.get(browser);
    if (!slot) {
      slot = await newContext(browser, true, width, height);
      pooled.set(browser, slot);
    }
    slot.outside.length = 0;
    slot.errors.length = 0;
    await slot.page.setViewportSize({width, height});
  } else {
    slot = await newContext(browser, bridge, width, height);
  }
  const {context, page, outside, errors} = slot;
  await page.goto(PAGE_URL);
  if (bridge)
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'corvaneReady'));
  const done = async () => {
    if (!pool) await context.close();
  };
  return {page, outside, errors, done};
}

// What the application pushes for a signed-in user; `over` replaces members.
function dashState(over = {}) {
  return {
    view: 'dashboard',
    authMode: 'login',
    authError: '',
    authBusy: false,
    serverUrl: 'https://remote.example.org:8443',
    serverReachable: true,
    booting: false,
    user: {username: 'kim', role: 'admin'},
    wsConnected: true,
    wsState: '연결됨',
    hostEnabled: true,
    hostOnline: true,
    hostName: 'DESK-01',
    hostMessage: '',
    selfDeviceId: 'dev-self',
    viewerOpen: false,
    maximized: false,
    statusText: '준비됨',
    devices: [
      {
        id: 'dev-self',
        name: 'DESK-01',
        hostname: 'DESK-01',
        os: 'windows',
        screen: '1920x1080',
        online: true,
        last_seen: '2026-03-05T04:07:00Z'
      },
      {
        id: 'dev-2',
        name: '거실 PC',
        hostname: 'LIVING',
        os: 'windows',
        screen: '',
        online: true,
        last_seen: '2026-03-05T04:07:00Z'
      },
      {
        id: 'dev-3',
        name: '',
        hostname: 'OLD',
        os: 'windows',
        screen: '',
        online: false,
        last_seen: '2026-03-01T00:00:00Z'
      },
    ],
    settings: {
      framerate: 24,
      bitrateKbps: 3500,
      qualityPreset: 'balanced',
      ffmpegPath: 'C:\\ff\\ffmpeg.exe',
      minimizeToTray: false,
      autoStart: true,
      audioEnabled: false
    },
    ...over,
  };
}

const push = (page, s) => page.evaluate((x) => window.__corvaneState(x), s);
const calls = (page) => page.evaluate(() => window.__calls);
const callsOf = async (page, name) =>
    (await calls(page)).filter((c) => c.name === name).map((c) => c.args);
const clearCalls = (page) => page.evaluate(() => {
  window.__calls.length = 0;
});
// The next calls of `name` answer `value`, or fail with `reject` (a text).
const answer = (page, name, a) => page.evaluate(([n, x]) => {
  window.__answers[n] = x;
}, [name, a]);
const textOf = (page, sel) => page.locator(sel).innerText();
const toasts = (page) => page.$$eval(
    '#toastContainer .toast',
    (ts) => ts.map((t) => ({text: t.textContent, error: t.classList.contains('error')})));

// Resolves after one task turn of the page: answers of the stand-in bridge, already settled,
// have reached the page's handlers by then.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

// The fonts the browser drew an element's text with: {family: glyph count}.
async function fontsOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const {root} = await cdp.send('DOM.getDocument');
    const {nodeId} = await cdp.send('DOM.querySelector', {nodeId: root.nodeId, selector});
    const {fonts} = await cdp.send('CSS.getPlatformFontsForNode', {nodeId});
    return Object.fromEntries(fonts.map((f) => [f.familyName, f.glyphCount]));
  } finally {
    await cdp.detach();
  }
}

// Saves a picture of the page into the build tree for a person to look at.
async function screenshot(page, name) {
  if (!ARTIFACTS) return;
  fs.mkdirSync(ARTIFACTS, {recursive: true});
  await page.screenshot({path: path.join(ARTIFACTS, name + '.png')});
}

// Every visible element matched by `selector` lies inside the viewport horizontally, and no
// two of them overlap; visible text in them is not cut off. Returns a list of faults.
function layoutFaults(page, selector) {
  return page.evaluate((sel) => {
    const faults = [];
    const vw = document.documentElement.clientWidth;
    const els = [...document.querySelectorAll(sel)].filter(
        (e) => e.offsetParent !== null || getComputedStyle(e).position === 'fixed');
    const boxes = els.map((e) => ({e, r: e.getBoundingClientRect()}))
                      .filter((b) => b.r.width > 0 && b.r.height > 0);
    const name = (e) => e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + e.className;
    for (const {e, r} of boxes) {
      if (r.left < -0.5 || r.right > vw + 0.5) faults.push(name(e) + ' leaves the window');
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i], b = boxes[j];
        if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 0.5 && h > 0.5) faults.push(name(a.e) + ' overlaps ' + name(b.e));
      }
    }
    return faults;
  }, selector);
}

module.exports = {
  BOUND,
  launch,
  open,
  dashState,
  push,
  calls,
  callsOf,
  clearCalls,
  answer,
  textOf,
  toasts,
  settle,
  fontsOf,
  screenshot,
  layoutFaults,
};
