'use strict';
// The sign-in card: its modes and texts, the local checks before sending, the server drawer and
// the calls it makes; plus the page's start and its pictures at the smallest and usual sizes.
const {describe, test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const authState = (over = {}) => ({
  view: 'auth',
  authMode: 'login',
  authError: '',
  authBusy: false,
  serverUrl: 'http://127.0.0.1:8080',
  serverReachable: true,
  booting: false,
  user: null,
  devices: [],
  ...over,
});

describe('sign-in view', {timeout: 90000}, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser?.close();
  });

  const visible = (page, sel) => page.locator(sel).isVisible();

  test(
      'before any push: booting lead, default server, user name focused, ready called once ' +
          'after the first render, no outside requests',
      async () => {
        const {page, outside, errors, done} = await h.open(browser);
        assert.equal(await page.title(), 'Corvane');
        assert.equal(await page.getAttribute('html', 'lang'), 'ko');
        assert.equal(await h.textOf(page, '#authLead'), '서버 상태를 확인하고 있습니다...');
        assert.equal(await h.textOf(page, '#serverHost'), '서버: corvane.example.com');
        assert.equal(
            await page.getAttribute('#inpServer', 'placeholder'), 'https://corvane.example.com');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'inpUser');
        assert.deepEqual((await h.calls(page)).map((c) => c.name), ['corvaneReady']);
        assert.equal(await visible(page, '#dashView'), false);
        assert.equal(await visible(page, '#wsPill'), false);
        assert.equal(await visible(page, '#btnLogout'), false);
        assert.deepEqual(outside, []);
        assert.deepEqual(errors, []);
        await done();
      });

  test('a page without the bridge still renders and throws nothing', async () => {
    const {page, errors, done} = await h.open(browser, {bridge: false});
    assert.equal(await h.textOf(page, '#btnAuthSubmit'), '로그인');
    await page.fill('#inpUser', 'a');
    await page.fill('#inpPass', 'b');
    await page.click('#btnAuthSubmit');
    await page.click('#btnClose');
    assert.deepEqual(errors, []);
    await done();
  });

  // Effective mode from the pushed authMode and the user's switch, with its texts.
  const modeCases = [
    {
      name: 'login',
      push: {authMode: 'login'},
      mode: 'login',
      lead: '로그인하면 이 PC가 자동 등록되고 내 기기 목록이 동기화됩니다.',
      submit: '로그인',
      busy: '로그인 중...',
      sw: '초대 코드로 가입',
      invite: false
    },
    {
      name: 'login switched to register',
      push: {authMode: 'login'},
      clicks: 1,
      mode: 'register',
      lead: '관리자에게 받은 초대 코드로 새 계정을 만드세요.',
      submit: '계정 만들기',
      busy: '가입 중...',
      sw: '이미 계정이 있으신가요? 로그인',
      invite: true
    },
    {
      name: 'switched twice is login again',
      push: {authMode: 'login'},
      clicks: 2,
      mode: 'login',
      lead: '로그인하면 이 PC가 자동 등록되고 내 기기 목록이 동기화됩니다.',
      submit: '로그인',
      busy: '로그인 중...',
      sw: '초대 코드로 가입',
      invite: false
    },
    {
      name: 'setup',
      push: {authMode: 'setup'},
      mode: 'setup',
      lead: '첫 실행입니다. 관리자 계정을 만들어 시작하세요.',
      submit: '관리자 계정 만들기',
      busy: '생성 중...',
      sw: null,
      invite: false
    },
    {
      name: 'register pushed by the application',
      push: {authMode: 'register'},
      mode: 'register',
      lead: '관리자에게 받은 초대 코드로 새 계정을 만드세요.',
      submit: '계정 만들기',
      busy: '가입 중...',
      sw: '이미 계정이 있으신가요? 로그인',
      invite: true
    },
  ];
  for (const c of modeCases) {
    test(`mode: ${c.name}`, async () => {
      const {page, done} = await h.open(browser);
      await h.push(page, authState(c.push));
      for (let i = 0; i < (c.clicks || 0); i++) await page.click('#btnAuthSwitch');
      assert.equal(await h.textOf(page, '#authLead'), c.lead);
      assert.equal(await h.textOf(page, '#btnAuthSubmit'), c.submit);
      assert.equal(await visible(page, '#inpInvite'), c.invite);
      if (c.sw === null) {
        assert.equal(await visible(page, '#btnAuthSwitch'), false);
      } else {
        assert.equal(await h.textOf(page, '#btnAuthSwitch'), c.sw);
      }
      await page.fill('#inpUser', '  lee  ');
      await page.fill('#inpPass', ' pw with spaces ');
      assert.equal(await visible(page, '#inpPassConfirm'), c.mode !== 'login');
      if (c.mode !== 'login') await page.fill('#inpPassConfirm', ' pw with spaces ');
      if (c.invite) await page.fill('#inpInvite', ' CODE-1 ');
      await h.clearCalls(page);
      await page.press('#inpPass', 'Enter');
      assert.deepEqual(await h.callsOf(page, 'corvaneAuthSubmit'), [
        [c.mode, 'http://127.0.0.1:8080', 'lee', ' pw with spaces ', c.invite ? 'CODE-1' : ''],
      ]);
      // Busy: the button's busy text, disabled, and a further submit sends nothing.
      await h.push(page, {authBusy: true});
      assert.equal(await h.textOf(page, '#btnAuthSubmit'), c.busy);
      assert.equal(await page.isDisabled('#btnAuthSubmit'), true);
      await page.press('#inpUser', 'Enter');
      assert.equal((await h.callsOf(page, 'corvaneAuthSubmit')).length, 1);
      // While a check runs only the lead line changes.
      await h.push(page, {authBusy: false, booting: true});
      assert.equal(await h.textOf(page, '#authLead'), '서버 상태를 확인하고 있습니다...');
      assert.equal(await h.textOf(page, '#btnAuthSubmit'), c.submit);
      await done();
    });
  }

  test(
      'a setup push overrides the user\'s switch to register, and stays setup-free after',
      async () => {
        const {page, done} = await h.open(browser);
        await h.push(page, authState());
        await page.click('#btnAuthSwitch');
        assert.equal(await visible(page, '#inpInvite'), true);
        await h.push(page, {authMode: 'setup'});
        assert.equal(await h.textOf(page, '#btnAuthSubmit'), '관리자 계정 만들기');
        assert.equal(await visible(page, '#inpInvite'), false);
        // The switch was forgotten: back to login, not register.
        await h.push(page, {authMode: 'login'});
        assert.equal(await h.textOf(page, '#btnAuthSubmit'), '로그인');
        await done();
      });

  // Empty or blank fields: the local alert, the focus on the first empty field, nothing sent.
  const missingCases = [
    {user: '', pass: 'secret', focus: 'inpUser'},
    {user: '   ', pass: 'secret', focus: 'inpUser'},
    {user: 'lee', pass: '', focus: 'inpPass'},
    {user: '', pass: '', focus: 'inpUser'},
  ];
  for (const c of missingCases) {
    test(
        `missing input: user ${JSON.stringify(c.user)} password ${JSON.stringify(c.pass)}`,
        async () => {
          const {page, done} = await h.open(browser);
          await h.push(page, authState());
          await page.fill('#inpUser', c.user);
          await page.fill('#inpPass', c.pass);
          await page.click('#btnAuthSubmit');
          assert.equal(await h.textOf(page, '#authAlert'), '사용자 이름과 비밀번호를 입력하세요.');
          assert.equal(await page.evaluate(() => document.activeElement.id), c.focus);
          assert.deepEqual(await h.callsOf(page, 'corvaneAuthSubmit'), []);
          // The switch link clears the local alert.
          await page.click('#btnAuthSwitch');
          assert.equal(await visible(page, '#authAlert'), false);
          assert.equal(await page.evaluate(() => document.activeElement.id), 'inpUser');
          await done();
        });
  }

  test('alert shows the pushed error; an empty error hides it', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, authState({authError: '<b>로그아웃되었습니다.</b>'}));
    // Shown as text, never as markup.
    assert.equal(await h.textOf(page, '#authAlert'), '<b>로그아웃되었습니다.</b>');
    assert.equal(await page.locator('#authAlert b').count(), 0);
    await h.push(page, {authError: ''});
    assert.equal(await visible(page, '#authAlert'), false);
    await done();
  });

  test('a notice (signed out) is not an error: its own style, and an error takes its place', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, authState({authNotice: '로그아웃되었습니다.'}));
    assert.equal(await h.textOf(page, '#authAlert'), '로그아웃되었습니다.');
    assert.equal(await page.$eval('#authAlert', (e) => e.classList.contains('notice')), true);
    assert.equal(await page.getAttribute('#authAlert', 'role'), 'status');
    const colour = await page.$eval('#authAlert', (e) => getComputedStyle(e).color);
    assert.notEqual(colour, 'rgb(254, 202, 202)');
    await h.push(page, {authError: '비밀번호가 올바르지 않습니다.'});
    assert.equal(await h.textOf(page, '#authAlert'), '비밀번호가 올바르지 않습니다.');
    assert.equal(await page.$eval('#authAlert', (e) => e.classList.contains('notice')), false);
    assert.equal(await page.getAttribute('#authAlert', 'role'), 'alert');
    await h.push(page, {authError: '', authNotice: ''});
    assert.equal(await visible(page, '#authAlert'), false);
    await done();
  });

  test('account set-up asks for the password twice; a mismatch sends nothing', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, authState({authMode: 'setup'}));
    assert.equal(await page.textContent('label[for=inpPassConfirm]'), '비밀번호 확인');
    await page.fill('#inpUser', 'admin');
    await page.fill('#inpPass', 'password-1');
    await page.fill('#inpPassConfirm', 'password-2');
    await h.clearCalls(page);
    await page.press('#inpPassConfirm', 'Enter');
    assert.deepEqual(await h.callsOf(page, 'corvaneAuthSubmit'), []);
    assert.equal(await h.textOf(page, '#authAlert'), '비밀번호가 일치하지 않습니다.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'inpPassConfirm');
    await page.fill('#inpPassConfirm', 'password-1');
    await page.press('#inpPassConfirm', 'Enter');
    assert.equal((await h.callsOf(page, 'corvaneAuthSubmit')).length, 1);
    // A successful sign-in empties it with the password.
    await page.evaluate(() => window.__corvaneClearAuthForm());
    assert.equal(await page.inputValue('#inpPassConfirm'), '');
    await done();
  });

  test('Tab goes from the password to the next field, past the eye button', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, authState({authMode: 'register'}));
    await page.focus('#inpPass');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'inpPassConfirm');
    await done();
  });

  test(
      'server drawer: opened by hand, its address sent trimmed by the button and by Enter, ' +
          'and used by the sign-in while open',
      async () => {
        const {page, done} = await h.open(browser);
        await h.push(page, authState());
        assert.equal(await visible(page, '#serverDrawer'), false);
        assert.equal(await h.textOf(page, '#btnToggleServer'), '서버 변경');
        await page.click('#btnToggleServer');
        assert.equal(await h.textOf(page, '#btnToggleServer'), '접기');
        // Focused with its text selected, holding the current address.
        assert.deepEqual(
            await page.evaluate(() => {
              const i = document.getElementById('inpServer');
              return [document.activeElement.id, i.value, i.selectionStart, i.selectionEnd];
            }),
            ['inpServer', 'http://127.0.0.1:8080', 0, 'http://127.0.0.1:8080'.length]);
        // Typing in the focused field survives a push.
        await page.fill('#inpServer', '  host.lan:9000 ');
        await h.push(page, {serverUrl: 'http://other:1'});
        assert.equal(await page.inputValue('#inpServer'), '  host.lan:9000 ');
        await page.click('#btnApplyServer');
        await page.press('#inpServer', 'Enter');
        assert.deepEqual(
            await h.callsOf(page, 'corvaneCheckServer'), [['host.lan:9000'], ['host.lan:9000']]);
        await page.fill('#inpUser', 'u');
        await page.fill('#inpPass', 'p');
        await page.click('#btnAuthSubmit');
        assert.deepEqual(
            (await h.callsOf(page, 'corvaneAuthSubmit'))[0].slice(0, 2),
            ['login', 'host.lan:9000']);
        // Unfocused, the field follows the pushed address again.
        await h.push(page, {serverUrl: 'http://third:2'});
        assert.equal(await page.inputValue('#inpServer'), 'http://third:2');
        await page.click('#btnToggleServer');
        assert.equal(await visible(page, '#serverDrawer'), false);
        await done();
      });

  // Automatic opening and closing: [pushes in order, drawer open at the end].
  const drawerCases = [
    {
      name: 'first check at start fails: stays closed',
      pushes: [{booting: false, serverReachable: false}],
      open: false
    },
    {
      name: 'a reachable server stops being reachable: opens',
      pushes: [{booting: false, serverReachable: true}, {serverReachable: false}],
      open: true
    },
    {
      name: 'unreachable while a check is still running: stays closed',
      pushes: [{booting: false, serverReachable: true}, {booting: true, serverReachable: false}],
      open: false
    },
    {
      name: 'opened, then reachable again: closes',
      pushes: [
        {booting: false, serverReachable: true}, {serverReachable: false}, {serverReachable: true}
      ],
      open: false
    },
    {
      name: 'opened by hand, then reachable again: closes',
      manual: true,
      pushes: [{booting: false, serverReachable: false}, {serverReachable: true}],
      open: false
    },
    {
      name: 'opened by hand, reachable again during a check: stays open',
      manual: true,
      pushes: [{booting: false, serverReachable: false}, {booting: true, serverReachable: true}],
      open: true
    },
    {
      name: 'in the dashboard the drawer is left alone',
      pushes: [
        {booting: false, serverReachable: true}, {view: 'dashboard', serverReachable: false},
        {view: 'auth'}
      ],
      open: false
    },
  ];
  for (const c of drawerCases) {
    test(`drawer: ${c.name}`, async () => {
      const {page, done} = await h.open(browser);
      for (const [i, p] of c.pushes.entries()) {
        await h.push(page, p);
        if (i === 0 && c.manual) await page.click('#btnToggleServer');
      }
      assert.equal(await visible(page, '#serverDrawer'), c.open);
      await done();
    });
  }

  const pillCases = [
    {s: {serverReachable: true, booting: false}, dot: 'green'},
    {s: {serverReachable: false, booting: true}, dot: 'amber'},
    {s: {serverReachable: true, booting: true}, dot: 'amber'},
    {s: {serverReachable: false, booting: false}, dot: 'grey'},
  ];
  test('server pill: colour by reachability and check, host of the address', async () => {
    const {page, done} = await h.open(browser);
    for (const c of pillCases) {
      await h.push(page, authState({serverUrl: 'https://srv.example.net:8443/', ...c.s}));
      assert.equal(
          await page.getAttribute('#serverDot', 'class'), 'dot ' + c.dot, JSON.stringify(c.s));
    }
    assert.equal(await h.textOf(page, '#serverHost'), '서버: srv.example.net:8443');
    await done();
  });

  test(
      'eye button switches the password between hidden and plain and keeps the focus', async () => {
        const {page, done} = await h.open(browser);
        await page.fill('#inpPass', 'abc');
        assert.equal(await page.getAttribute('#btnTogglePw', 'title'), '비밀번호 표시 전환');
        await page.click('#btnTogglePw');
        assert.equal(await page.getAttribute('#inpPass', 'type'), 'text');
        assert.deepEqual(
            [await visible(page, '#iconEye'), await visible(page, '#iconEyeOff')], [false, true]);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'inpPass');
        await page.click('#btnTogglePw');
        assert.equal(await page.getAttribute('#inpPass', 'type'), 'password');
        await done();
      });

  test(
      'clear-auth-form empties password and invite, forgets the switch; returning to the ' +
          'sign-in view focuses the user name',
      async () => {
        const {page, done} = await h.open(browser);
        await h.push(page, authState());
        await page.click('#btnAuthSwitch');
        await page.fill('#inpUser', 'lee');
        await page.fill('#inpPass', 'pw');
        await page.fill('#inpInvite', 'C1');
        await page.evaluate(() => window.__corvaneClearAuthForm());
        assert.equal(await page.inputValue('#inpPass'), '');
        assert.equal(await page.inputValue('#inpInvite'), '');
        assert.equal(await page.inputValue('#inpUser'), 'lee');
        assert.equal(await h.textOf(page, '#btnAuthSubmit'), '로그인');
        await h.push(page, h.dashState());
        await page.focus('#btnHostToggle');
        await h.push(page, {view: 'auth', authError: '로그아웃되었습니다.', user: null});
        assert.equal(await page.evaluate(() => document.activeElement.id), 'inpUser');
        assert.equal(await h.textOf(page, '#authAlert'), '로그아웃되었습니다.');
        await done();
      });

  test('pictures and layout at 760x620, 1000x720 and 1920x1080', async () => {
    for (const [width, height] of [[760, 620], [1000, 720], [1920, 1080]]) {
      const {page, done} = await h.open(browser, {width, height});
      await h.push(
          page, authState({
            serverReachable: false,
            authError:
                '서버에 연결할 수 없습니다. 로컬 테스트 중이라면 아래 \'서버 변경\'에서 주소를 확인하세요.',
          }));
      await h.screenshot(page, `signin-${width}x${height}`);
      await page.click('#btnAuthSwitch');
      await page.click('#btnToggleServer');
      await h.push(page, {authError: '초대 코드가 올바르지 않습니다.'});
      await h.screenshot(page, `signin-register-${width}x${height}`);
      assert.deepEqual(
          await h.layoutFaults(
              page,
              '#titlebar > *, #titlebarDrag > *, .winctl > *, .auth-card, .auth-card > *, ' +
                  '#authForm > *, .server-row > *, #serverDrawer > *'),
          [], `${width}x${height}`);
      // The whole card fits without scrolling at both sizes.
      assert.equal(
          await page.evaluate(() => {
            const v = document.getElementById('authView');
            return v.scrollHeight <= v.clientHeight;
          }),
          true, `${width}x${height}`);
      await done();
    }
  });
});
