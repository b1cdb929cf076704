'use strict';
// The settings pane: the form filled from the pushed settings unless the user is editing it,
// the presets, what a save sends, the quit button; plus its pictures at the two sizes.
const {describe, test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('settings', {timeout: 90000}, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser?.close();
  });

  const form = (page) => page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      preset: v('setPreset').value,
      fps: v('setFps').value,
      kbps: v('setBitrate').value,
      ffmpeg: v('setFfmpeg').value,
      tray: v('setTray').checked,
      autoStart: v('setAutoStart').checked,
      audio: v('setAudio').checked,
    };
  });
  const openSettings = async (over = {}) => {
    const opened = await h.open(browser);
    await h.push(opened.page, h.dashState(over));
    await opened.page.click('#tabSettings');
    return opened;
  };

  test('labels, options and field limits', async () => {
    const {page, done} = await openSettings();
    assert.equal(await page.textContent('#paneSettings .pane-title'), '클라이언트 및 호스트 설정');
    assert.deepEqual(
        await page.$$eval('#settingsForm label', (ls) => ls.map((l) => l.textContent.trim())), [
          '화질 프리셋 (ABR)',
          '프레임레이트 (FPS, 5~60)',
          '목표 비트레이트 (kbps, 500~20000)',
          'FFmpeg 경로 (비우면 자동 탐색)',
          '창 닫기 시 트레이로 최소화 (호스트 유지)',
          'Windows 로그인 시 자동 실행',
          '시스템 오디오 스트리밍 (실험적)',
        ]);
    assert.deepEqual(
        await page.$$eval('#setPreset option', (os) => os.map((o) => [o.value, o.textContent])), [
          ['auto', '자동 (네트워크 적응형)'],
          ['high', '고화질 (6000 kbps / 30 fps)'],
          ['balanced', '균형 (4000 kbps / 30 fps)'],
          ['low', '저대역폭 (1500 kbps / 20 fps)'],
          ['custom', '사용자 지정'],
        ]);
    assert.deepEqual(
        await page.evaluate(() => ['setFps', 'setBitrate'].map((id) => {
          const i = document.getElementById(id);
          return [i.type, i.min, i.max, i.step];
        })),
        [['number', '5', '60', ''], ['number', '500', '20000', '250']]);
    assert.equal(await page.getAttribute('#setFfmpeg', 'placeholder'), '예: C:\\tools\\ffmpeg.exe');
    assert.equal(await page.textContent('#btnSaveSettings'), '설정 저장');
    assert.equal(await page.textContent('#btnQuitApp'), '완전 종료');
    assert.match(await page.getAttribute('#btnQuitApp', 'class'), /danger/);
    await done();
  });

  // The form of missing or unknown settings.
  const defaultForm = {
    preset: 'auto',
    fps: '30',
    kbps: '4000',
    ffmpeg: '',
    tray: true,
    autoStart: false,
    audio: false,
  };
  // Pushed settings and the form they give.
  const fillCases = [
    {
      settings: {
        framerate: 24,
        bitrateKbps: 3500,
        qualityPreset: 'balanced',
        ffmpegPath: 'C:\\ff\\f.exe',
        minimizeToTray: false,
        autoStart: true,
        audioEnabled: true,
      },
      form: {
        preset: 'balanced',
        fps: '24',
        kbps: '3500',
        ffmpeg: 'C:\\ff\\f.exe',
        tray: false,
        autoStart: true,
        audio: true,
      },
    },
    {
      settings: {
        framerate: 0,
        bitrateKbps: 0,
        qualityPreset: '',
        ffmpegPath: '',
        minimizeToTray: true,
        autoStart: false,
        audioEnabled: false,
      },
      form: defaultForm,
    },
    {
      settings: {qualityPreset: 'ultra'},
      form: defaultForm,
    },
    {
      settings: null,
      form: defaultForm,
    },
  ];
  test('the form follows each push while untouched', async () => {
    const {page, done} = await openSettings();
    for (const c of fillCases) {
      await h.push(page, {settings: c.settings});
      assert.deepEqual(await form(page), c.form, JSON.stringify(c.settings));
    }
    await done();
  });

  // Each control marks the form edited: a later push leaves it as the user left it.
  const editCases = [
    ['fps', (p) => p.fill('#setFps', '45')],
    ['bitrate', (p) => p.fill('#setBitrate', '9000')],
    ['ffmpeg', (p) => p.fill('#setFfmpeg', 'D:\\x.exe')],
    ['tray', (p) => p.click('#setTray')],
    ['autostart', (p) => p.click('#setAutoStart')],
    ['audio', (p) => p.click('#setAudio')],
    ['preset', (p) => p.selectOption('#setPreset', 'auto')],
  ];
  // Pushed while the form is edited.
  const otherSettings = {
    framerate: 50,
    bitrateKbps: 12000,
    qualityPreset: 'low',
    ffmpegPath: 'E:\\other.exe',
    minimizeToTray: true,
    autoStart: false,
    audioEnabled: false,
  };
  for (const [name, edit] of editCases) {
    test(`an edit of ${name} survives a push until the form is saved`, async () => {
      const {page, done} = await openSettings();
      await edit(page);
      const edited = await form(page);
      await h.push(page, {settings: otherSettings, hostOnline: false});
      assert.deepEqual(await form(page), edited);
      await page.click('#btnSaveSettings');
      // Saved: the next push fills the form again.
      await h.push(page, {settings: otherSettings});
      assert.deepEqual(await form(page), {
        preset: 'low',
        fps: '50',
        kbps: '12000',
        ffmpeg: 'E:\\other.exe',
        tray: true,
        autoStart: false,
        audio: false,
      });
      await done();
    });
  }

  test('presets fill in frame rate and bit rate; auto leaves them', async () => {
    const {page, done} = await openSettings();
    const steps = [
      ['high', '30', '6000'],
      ['low', '20', '1500'],
      ['balanced', '30', '4000'],
    ];
    for (const [preset, fps, kbps] of steps) {
      await page.selectOption('#setPreset', preset);
      const f = await form(page);
      assert.deepEqual([f.fps, f.kbps], [fps, kbps], preset);
    }
    await page.fill('#setFps', '17');
    await page.fill('#setBitrate', '777');
    // Editing a named preset's values makes it the user's own; auto stays auto.
    assert.equal(await page.inputValue('#setPreset'), 'custom');
    await page.selectOption('#setPreset', 'auto');
    const f = await form(page);
    assert.deepEqual([f.fps, f.kbps], ['17', '777']);
    await page.fill('#setFps', '18');
    assert.equal(await page.inputValue('#setPreset'), 'auto');
    await done();
  });

  // What the fields hold and what a save sends: frame rate, bit rate, preset, path, three ticks.
  const saveCases = [
    {
      fps: '24',
      kbps: '3500',
      ffmpeg: '  C:\\ff\\ffmpeg.exe  ',
      want: [24, 3500, 'custom', 'C:\\ff\\ffmpeg.exe', false, true, false],
      shown: ['24', '3500']
    },
    {fps: '', kbps: '', ffmpeg: '', want: [30, 4000, 'custom', '', false, true, false]},
    {fps: '0', kbps: '0', ffmpeg: ' ', want: [30, 4000, 'custom', '', false, true, false]},
    // Out of range values are clamped and shown as saved; fractional ones go as the whole part.
    {
      fps: '120',
      kbps: '100000',
      ffmpeg: 'x',
      want: [60, 20000, 'custom', 'x', false, true, false],
      shown: ['60', '20000']
    },
    {fps: '99', kbps: '100', ffmpeg: 'x', want: [60, 500, 'custom', 'x', false, true, false],
     shown: ['60', '500']},
    {fps: '12.7', kbps: '-5', ffmpeg: 'x', want: [12, 500, 'custom', 'x', false, true, false]},
    {fps: '1e3', kbps: '250', ffmpeg: 'x', want: [5, 500, 'custom', 'x', false, true, false]},
  ];
  test(
      'save sends the parsed numbers with their fallbacks, the trimmed path and the ticks',
      async () => {
        const {page, done} = await openSettings();
        for (const c of saveCases) {
          await h.clearCalls(page);
          await page.fill('#setFps', c.fps);
          await page.fill('#setBitrate', c.kbps);
          await page.fill('#setFfmpeg', c.ffmpeg);
          await page.click('#btnSaveSettings');
          assert.deepEqual(
              await h.callsOf(page, 'corvaneSaveSettings'), [c.want], JSON.stringify(c));
          const f = await form(page);
          if (c.shown) assert.deepEqual([f.fps, f.kbps], c.shown, JSON.stringify(c));
          // Values of its own are no longer the named preset's.
          assert.equal(await page.inputValue('#setPreset'), 'custom', JSON.stringify(c));
          await page.selectOption('#setPreset', 'balanced');
        }
        // Enter in a field saves too; the ticks and the preset go as set.
        await h.clearCalls(page);
        await page.selectOption('#setPreset', 'low');
        await page.click('#setTray');
        await page.click('#setAutoStart');
        await page.click('#setAudio');
        await page.press('#setFfmpeg', 'Enter');
        assert.deepEqual(
            await h.callsOf(page, 'corvaneSaveSettings'),
            [[20, 1500, 'low', 'x', true, false, true]]);
        await done();
      });

  test('Linux words its settings for Linux; Windows, and a state without the member, keep theirs', async () => {
    const {page, done} = await openSettings();
    const words = () => page.evaluate(() => [
      document.getElementById('setAutoStart').parentElement.textContent.trim(),
      document.getElementById('setFfmpeg').placeholder
    ]);
    assert.deepEqual(await words(), ['Windows 로그인 시 자동 실행', '예: C:\\tools\\ffmpeg.exe']);
    await h.push(page, {os: 'linux'});
    assert.deepEqual(await words(), ['로그인 시 자동 실행', '예: /usr/bin/ffmpeg']);
    await h.push(page, {os: 'windows'});
    assert.deepEqual(await words(), ['Windows 로그인 시 자동 실행', '예: C:\\tools\\ffmpeg.exe']);
    await done();
  });

  test('the preset drop-down is drawn dark, its list too', async () => {
    const {page, done} = await openSettings();
    const look = await page.$eval('#setPreset', (s) => [
      getComputedStyle(s).colorScheme, getComputedStyle(s.options[0]).backgroundColor,
      getComputedStyle(s.options[0]).color
    ]);
    assert.deepEqual(look, ['dark', 'rgb(14, 20, 32)', 'rgb(241, 245, 249)']);
    await done();
  });

  test('the quit button quits and saves nothing', async () => {
    const {page, done} = await openSettings();
    await h.clearCalls(page);
    await page.click('#btnQuitApp');
    assert.deepEqual((await h.calls(page)).map((c) => [c.name, c.args]), [['corvaneQuitApp', []]]);
    await done();
  });

  test('pictures and layout at 760x620, 1000x720 and 1920x1080', async () => {
    for (const [width, height] of [[760, 620], [1000, 720], [1920, 1080]]) {
      const {page, done} = await h.open(browser, {width, height});
      await h.push(page, h.dashState());
      await page.click('#tabSettings');
      await h.screenshot(page, `settings-${width}x${height}`);
      await h.push(page, {os: 'linux'});
      await h.screenshot(page, `settings-linux-${width}x${height}`);
      await page.$eval('.dash-scroll', (e) => e.scrollTo(0, e.scrollHeight));
      await h.screenshot(page, `settings-bottom-${width}x${height}`);
      assert.deepEqual(
          await h.layoutFaults(
              page,
              '#settingsForm .field, #settingsForm .field > *, .check, .check > *, .form-actions > *'),
          [], `${width}x${height}`);
      // The save button can be reached inside the window.
      assert.equal(await page.locator('#btnSaveSettings').isVisible(), true);
      const box = await page.locator('#btnSaveSettings').boundingBox();
      assert.ok(box.y + box.height <= height - 34, `${width}x${height}: save button under the bar`);
      await done();
    }
  });
});
