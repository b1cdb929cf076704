'use strict';
// The signed-in dashboard: title bar and window buttons, host card, tabs, device cards and their
// dialogs, the history and invite tables, toasts; plus its pictures at the two sizes.
const {describe, test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('dashboard', {timeout: 90000}, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser?.close();
  });

  const visible = (page, sel) => page.locator(sel).isVisible();
  const boxText = (page, sel) => page.$eval(
      sel, (e) => [e.querySelector('strong').textContent, e.querySelector('p').textContent]);
  const focused = (page) => page.evaluate(() => document.activeElement.id);
  const cards = (page) => page.$$eval(
      '#deviceGrid .device-card',
      (cs) =>
          cs.map((c) => ({
                   id: c.dataset.id,
                   name: c.querySelector('.device-name').textContent,
                   self: !!c.querySelector('.self-tag') && c.querySelector('.self-tag').textContent,
                   meta: c.querySelector('.device-meta').textContent,
                   status: c.querySelector('.device-status').textContent,
                   green: c.querySelector('.device-status').classList.contains('green'),
                   connect: c.querySelector('.btn-connect').textContent,
                   disabled: c.querySelector('.btn-connect').disabled,
                   token: c.querySelector('.btn-token').textContent,
                   del: c.querySelector('.btn-delete').textContent,
                 })));
  const card = (page, id) => page.locator(`#deviceGrid .device-card[data-id="${id}"]`);
  const modal = async (page) => ({
    open: await visible(page, '#modalBackdrop'),
    title: await page.textContent('#modalTitle'),
    body: await page.textContent('#modalBody'),
    code: (await visible(page, '#modalCode')) ? await page.textContent('#modalCode') : null,
    cancel: (await visible(page, '#modalCancel')) ? await page.textContent('#modalCancel') : null,
    confirm: await page.textContent('#modalConfirm'),
    danger: await page.$eval('#modalConfirm', (b) => b.classList.contains('danger-solid')),
    focus: await focused(page),
  });

  // Title bar by user and connection: [state members, what shows].
  const titleCases = [
    {
      s: {user: {username: 'kim', role: 'admin'}, wsConnected: true, wsState: '연결됨'},
      acc: 'kim',
      admin: true,
      ws: '연결됨',
      dot: 'green',
    },
    {
      s: {user: {username: 'park', role: 'user'}, wsConnected: false, wsState: ''},
      acc: 'park',
      admin: false,
      ws: '연결 중...',
      dot: 'amber',
    },
    {
      s: {user: null, wsConnected: false, wsState: 'WS 오류: no session token'},
      acc: '-',
      admin: false,
      ws: 'WS 오류: no session token',
      dot: 'amber',
    },
  ];
  test(
      'title bar: connection pill, account chip, administrator badge and invite button',
      async () => {
        const {page, done} = await h.open(browser);
        for (const c of titleCases) {
          await h.push(page, h.dashState(c.s));
          const what = JSON.stringify(c.s);
          assert.equal(await h.textOf(page, '#wsText'), c.ws, what);
          assert.match(await page.getAttribute('#wsPill', 'class'), new RegExp(c.dot), what);
          assert.equal(await page.textContent('#accName'), c.acc, what);
          assert.equal(await visible(page, '#accBadge'), c.admin, what);
          assert.equal(await visible(page, '#btnInvite'), c.admin, what);
          assert.equal(await visible(page, '#tabInvites'), c.admin, what);
          assert.equal(await h.textOf(page, '#btnLogout'), '로그아웃');
        }
        await done();
      });

  test('window buttons, drag area and top resize strip call the window functions', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    assert.deepEqual(
        await page.$$eval('.winctl button', (bs) => bs.map((b) => b.title)),
        ['최소화', '최대화', '닫기']);
    const cases = [
      [() => page.click('#btnMinimize'), [['corvaneMinimize', []]]],
      [() => page.click('#btnMaximize'), [['corvaneToggleMaximize', []]]],
      [() => page.click('#btnClose'), [['corvaneClose', []]]],
      // A press and a move start one drag; a click or a double-click in place starts none, and
      // the double-click maximises or restores.
      [
        async () => {
          const b = await page.locator('#titlebarDrag .app-name').boundingBox();
          await page.mouse.move(b.x + 5, b.y + 5);
          await page.mouse.down();
          await page.mouse.move(b.x + 9, b.y + 6);
          await page.mouse.move(b.x + 20, b.y + 8);
          await page.mouse.up();
        },
        [['corvaneStartDrag', []]]
      ],
      [() => page.click('#titlebarDrag .app-name'), []],
      [() => page.dblclick('#titlebarDrag .app-name'), [['corvaneToggleMaximize', []]]],
      [
        async () => {
          await page.mouse.move(300, 20);
          await page.mouse.move(320, 22);
        },
        []
      ],
      [() => page.click('#titlebarDrag', {button: 'right'}), []],
      [
        () => page.mouse.move(500, 2).then(() => page.mouse.down()).then(() => page.mouse.up()),
        [['corvaneStartTopResize', []]]
      ],
      [() => page.click('#btnLogout'), [['corvaneLogout', []]]],
      [() => page.click('#btnInvite'), [['corvaneCreateInvite', []]]],
      [() => page.click('#btnHostToggle'), [['corvaneToggleHost', []]]],
    ];
    for (const [act, want] of cases) {
      await h.clearCalls(page);
      await act();
      assert.deepEqual((await h.calls(page)).map((c) => [c.name, c.args]), want, String(act));
    }
    // The strip is 4 px high, 6 px in from each side, and above everything.
    assert.deepEqual(await page.$eval('#topResizeEdge', (e) => {
      const r = e.getBoundingClientRect();
      return [r.top, r.height, r.left, innerWidth - r.right, getComputedStyle(e).cursor];
    }), [0, 4, 6, 6, 'ns-resize']);
    // Maximised: restore tooltip and icon, and the strip no longer resizes.
    await h.push(page, {maximized: true});
    assert.equal(await page.getAttribute('#btnMaximize', 'title'), '이전 크기로 복원');
    assert.equal(await visible(page, '#iconRestore'), true);
    assert.equal(await visible(page, '#iconMaximize'), false);
    await h.clearCalls(page);
    await page.mouse.move(500, 2);
    await page.mouse.down();
    await page.mouse.up();
    assert.deepEqual(await h.callsOf(page, 'corvaneStartTopResize'), []);
    await done();
  });

  const hostCases = [
    {
      s: {hostEnabled: false, hostOnline: false},
      dot: 'grey',
      badge: '꺼짐',
      sub: '다른 PC에서 이 PC로 원격 접속할 수 없습니다.',
      button: '호스트 시작',
    },
    {
      s: {hostEnabled: true, hostOnline: true},
      dot: 'green',
      badge: '온라인',
      sub: 'DESK-01 — 원격 접속 대기 중',
      button: '호스트 중지',
    },
    {
      s: {hostEnabled: true, hostOnline: false, hostName: ''},
      dot: 'amber',
      badge: '연결 중',
      sub: '이 PC — 시그널링 서버에 등록 중...',
      button: '호스트 중지',
    },
    {
      s: {hostEnabled: true, hostOnline: true, hostName: ''},
      dot: 'green',
      badge: '온라인',
      sub: '이 PC — 원격 접속 대기 중',
      button: '호스트 중지',
    },
    {
      s: {hostEnabled: false, hostMessage: '기기가 삭제되었습니다.'},
      dot: 'grey',
      badge: '꺼짐',
      sub: '기기가 삭제되었습니다.',
      button: '호스트 시작',
    },
    {
      s: {hostEnabled: true, hostOnline: false, hostMessage: '호스트 시작 실패: no ffmpeg'},
      dot: 'amber',
      badge: '연결 중',
      sub: '호스트 시작 실패: no ffmpeg',
      button: '호스트 중지',
    },
  ];
  test('host card by switch, registration and message', async () => {
    const {page, done} = await h.open(browser);
    assert.equal(await page.textContent('.host-title'), '이 PC 무인 원격 대기');
    for (const c of hostCases) {
      await h.push(page, h.dashState(c.s));
      const what = JSON.stringify(c.s);
      assert.match(await page.getAttribute('#hostPill', 'class'), new RegExp(c.dot), what);
      assert.equal(await page.textContent('#hostBadge'), c.badge, what);
      assert.equal(await page.textContent('#hostSub'), c.sub, what);
      assert.equal(await page.textContent('#btnHostToggle'), c.button, what);
    }
    await done();
  });

  test(
      'tabs: each opens its pane, history and invites ask for fresh data each time, a ' +
          'non-administrator is moved off the invites tab',
      async () => {
        const {page, done} = await h.open(browser);
        await h.push(page, h.dashState());
        assert.deepEqual(
            await page.$$eval('.tabs .tab', (ts) => ts.map((t) => t.textContent)),
            ['기기 목록', '접속 이력', '초대 관리', '설정']);
        const panes = ['#paneDevices', '#paneHistory', '#paneInvites', '#paneSettings'];
        const shown = async () => {
          const out = [];
          for (const p of panes)
            if (await visible(page, p)) out.push(p);
          return out;
        };
        assert.deepEqual(await shown(), ['#paneDevices']);
        const steps = [
          ['#tabHistory', '#paneHistory', ['corvaneListSessions']],
          ['#tabInvites', '#paneInvites', ['corvaneListInvites']],
          ['#tabSettings', '#paneSettings', []],
          ['#tabHistory', '#paneHistory', ['corvaneListSessions']],
          ['#tabDevices', '#paneDevices', []],
          ['#tabInvites', '#paneInvites', ['corvaneListInvites']],
        ];
        for (const [tab, pane, want] of steps) {
          await h.clearCalls(page);
          await page.click(tab);
          assert.deepEqual(await shown(), [pane], tab);
          assert.deepEqual((await h.calls(page)).map((c) => c.name), want, tab);
        }
        await h.push(page, {user: {username: 'kim', role: 'user'}});
        assert.deepEqual(await shown(), ['#paneDevices']);
        assert.equal(await visible(page, '#tabInvites'), false);
        // Pane buttons.
        await page.click('#tabHistory');
        await h.clearCalls(page);
        await page.click('#btnRefreshHistory');
        assert.deepEqual((await h.calls(page)).map((c) => c.name), ['corvaneListSessions']);
        await h.push(page, {user: {username: 'kim', role: 'admin'}});
        await page.click('#tabInvites');
        await h.clearCalls(page);
        await page.click('#btnNewInvite');
        await page.click('#btnRefreshInvites');
        assert.deepEqual(
            (await h.calls(page)).map((c) => c.name),
            ['corvaneCreateInvite', 'corvaneListInvites']);
        await done();
      });

  test(
      'device cards in the order received: name, this-PC tag, meta line, status, buttons',
      async () => {
        const {page, done} = await h.open(browser);
        const devices = [
          {id: 'z-last', name: '', screen: '', online: false},
          {id: 'dev-self', name: 'DESK-01', screen: '2560x1440', online: true},
          {id: 'dev-2', name: '<img src=x onerror=alert(1)>', screen: '', online: true},
          {id: 'dev-4', name: '서재', screen: '1280x720', online: false},
        ];
        await h.push(page, h.dashState({devices}));
        assert.equal(await page.textContent('#deviceCount'), '4');
        assert.deepEqual(await cards(page), [
          {
            id: 'z-last',
            name: 'z-last',
            self: false,
            meta: '오프라인',
            status: '오프라인',
            green: false,
            connect: '원격 연결',
            disabled: true,
            token: '토큰 재발급',
            del: '삭제',
          },
          {
            id: 'dev-self',
            name: 'DESK-01',
            self: '이 PC',
            meta: '해상도 2560x1440',
            status: '온라인',
            green: true,
            connect: '자체 테스트 연결',
            disabled: false,
            token: '토큰 재발급',
            del: '삭제',
          },
          {
            id: 'dev-2',
            name: '<img src=x onerror=alert(1)>',
            self: false,
            meta: '접속 가능',
            status: '온라인',
            green: true,
            connect: '원격 연결',
            disabled: false,
            token: '토큰 재발급',
            del: '삭제',
          },
          {
            id: 'dev-4',
            name: '서재',
            self: false,
            meta: '해상도 1280x720',
            status: '오프라인',
            green: false,
            connect: '원격 연결',
            disabled: true,
            token: '토큰 재발급',
            del: '삭제',
          },
        ]);
        assert.equal(await page.locator('#deviceGrid img').count(), 0);
        assert.equal(await visible(page, '#devicesEmpty'), false);
        // With a viewer window open every connect button says so and is disabled.
        await h.push(page, {viewerOpen: true});
        for (const c of await cards(page)) {
          assert.equal(c.connect, '원격 창 열림');
          assert.equal(c.disabled, true);
        }
        // No self device id: no card is this PC.
        await h.push(page, {viewerOpen: false, selfDeviceId: ''});
        assert.equal((await cards(page))[1].self, false);
        // Empty and missing lists.
        for (const list of [[], null]) {
          await h.push(page, {devices: list});
          assert.equal(await page.textContent('#deviceCount'), '0');
          assert.equal(await visible(page, '#devicesEmpty'), true);
          assert.deepEqual(await boxText(page, '#devicesEmpty'), [
            '등록된 기기가 없습니다',
            '다른 PC에서 같은 계정으로 로그인하면 자동으로 이곳에 표시됩니다.'
          ]);
        }
        await done();
      });

  test(
      'connect: another device at once; this PC after the view-only dialog; double-click ' +
          'on online cards only while no viewer is open',
      async () => {
        const {page, done} = await h.open(browser);
        await h.push(page, h.dashState());
        await page.click('#deviceGrid [data-id="dev-2"] .btn-connect');
        assert.deepEqual(await h.callsOf(page, 'corvaneConnectDevice'), [['dev-2', false]]);
        assert.equal(await visible(page, '#modalBackdrop'), false);

        await h.clearCalls(page);
        await page.click('#deviceGrid [data-id="dev-self"] .btn-connect');
        assert.deepEqual(await modal(page), {
          open: true,
          title: '이 PC에 연결',
          body:
              '현재 사용 중인 PC 자신에게 연결합니다. 커서 순간이동을 막기 위해 보기 전용(입력 전송 꺼짐)으로 연결할까요?',
          code: null,
          cancel: '취소',
          confirm: '보기 전용으로 연결',
          danger: false,
          focus: 'modalConfirm',
        });
        assert.deepEqual(await h.callsOf(page, 'corvaneConnectDevice'), []);
        await page.click('#modalConfirm');
        assert.equal(await visible(page, '#modalBackdrop'), false);
        assert.deepEqual(await h.callsOf(page, 'corvaneConnectDevice'), [['dev-self', true]]);

        // Double-clicks: an online card connects, an offline one and a button do not.
        await h.clearCalls(page);
        await card(page, 'dev-2').locator('.device-meta').dblclick();
        await card(page, 'dev-3').locator('.device-meta').dblclick();
        await card(page, 'dev-2').locator('.btn-token').dblclick();
        await page.keyboard.press('Escape');
        assert.deepEqual(await h.callsOf(page, 'corvaneConnectDevice'), [['dev-2', false]]);
        await h.push(page, {viewerOpen: true});
        await h.clearCalls(page);
        await card(page, 'dev-2').locator('.device-meta').dblclick();
        await card(page, 'dev-self').locator('.device-meta').dblclick();
        assert.deepEqual(await h.calls(page), []);
        assert.equal(await visible(page, '#modalBackdrop'), false);
        await done();
      });

  // What connect and delete answer, and the toast it gives.
  const resultCases = [
    {a: {value: {ok: true}}, toast: []},
    {
      a: {value: {ok: false, error: '오프라인 기기에는 연결할 수 없습니다.'}},
      toast: [{text: '오프라인 기기에는 연결할 수 없습니다.', error: true}]
    },
    {
      a: {value: '{"ok":false,"error":"이미 원격 창이 열려 있습니다."}'},
      toast: [{text: '이미 원격 창이 열려 있습니다.', error: true}]
    },
    {a: {value: {ok: false}}, toast: []},
    {
      a: {reject: 'wrong number of arguments'},
      toast: [{text: 'wrong number of arguments', error: true}]
    },
  ];
  test(
      'connect and delete results: a refusal with a text or a failed call is an error toast',
      async () => {
        const {page, done} = await h.open(browser);
        for (const c of resultCases) {
          await h.push(page, h.dashState());
          await page.evaluate(() => document.getElementById('toastContainer').replaceChildren());
          await h.answer(page, 'corvaneConnectDevice', c.a);
          await page.click('#deviceGrid [data-id="dev-2"] .btn-connect');
          await h.settle(page);
          assert.deepEqual(await h.toasts(page), c.toast, 'connect ' + JSON.stringify(c.a));
          await page.evaluate(() => document.getElementById('toastContainer').replaceChildren());
          await h.answer(page, 'corvaneDeleteDevice', c.a);
          await page.click('#deviceGrid [data-id="dev-2"] .btn-delete');
          await page.click('#modalConfirm');
          await h.settle(page);
          assert.deepEqual(await h.toasts(page), c.toast, 'delete ' + JSON.stringify(c.a));
        }
        await done();
      });

  test('token and delete dialogs: texts, focus, confirm, cancel, Escape and backdrop', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.click('#deviceGrid [data-id="dev-2"] .btn-token');
    assert.deepEqual(await modal(page), {
      open: true,
      title: '기기 토큰 재발급',
      body:
          '\'거실 PC\' 기기의 기존 토큰을 폐기하고 새 토큰을 발급할까요? 현재 연결은 잠시 끊어집니다.',
      code: null,
      cancel: '취소',
      confirm: '재발급',
      danger: false,
      focus: 'modalConfirm',
    });
    await page.click('#modalConfirm');
    assert.deepEqual(await h.callsOf(page, 'corvaneRotateDeviceToken'), [['dev-2']]);

    // A nameless device is named by its id.
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    assert.deepEqual(await modal(page), {
      open: true,
      title: '기기 삭제',
      body: '\'dev-3\' 기기를 삭제할까요? 이 기기의 접속 토큰이 즉시 무효화됩니다.',
      code: null,
      cancel: '취소',
      confirm: '삭제',
      danger: true,
      focus: 'modalCancel',
    });
    const closers = [
      () => page.click('#modalCancel'), () => page.keyboard.press('Escape'),
      () => page.mouse.click(5, 300),  // the backdrop, outside the dialog
    ];
    for (const close of closers) {
      if (!(await visible(page, '#modalBackdrop'))) {
        await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
      }
      await close();
      assert.equal(await visible(page, '#modalBackdrop'), false, String(close));
    }
    // A click inside the dialog keeps it open.
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    await page.click('#modalBody');
    assert.equal(await visible(page, '#modalBackdrop'), true);
    await page.click('#modalCancel');
    // Enter right away presses the focused cancel button.
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    await page.keyboard.press('Enter');
    assert.equal(await visible(page, '#modalBackdrop'), false);
    assert.deepEqual(await h.callsOf(page, 'corvaneDeleteDevice'), []);
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    await page.click('#modalConfirm');
    assert.deepEqual(await h.callsOf(page, 'corvaneDeleteDevice'), [['dev-3']]);
    await done();
  });

  test('device cards claim nothing while the server is out of reach', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState({wsConnected: false, wsState: '재연결 중...'}));
    const cards = await page.$$eval('#deviceGrid .device-card', (cs) => cs.map((c) => [
      c.querySelector('.device-status').textContent, c.querySelector('.device-meta').textContent,
      c.querySelector('.btn-connect').disabled
    ]));
    assert.ok(cards.length > 0);
    for (const c of cards) {
      assert.deepEqual(c, ['확인 불가', '서버에 연결되면 상태가 표시됩니다.', true]);
    }
    await h.push(page, {wsConnected: true});
    assert.equal(await h.textOf(page, '#deviceGrid [data-id="dev-2"] .device-status'), '온라인');
    await done();
  });

  test('an open remote session is listed with its device and a disconnect button', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    assert.equal(await visible(page, '#viewerBar'), false);
    await h.push(page, {viewerOpen: true, viewerDevice: '거실 PC', statusText: '거실 PC — 연결됨'});
    assert.equal(await visible(page, '#viewerBar'), true);
    assert.equal(await h.textOf(page, '#viewerBarText'), '원격 세션 진행 중: 거실 PC — 연결됨');
    await h.push(page, {statusText: '연결 중...'});
    assert.equal(await h.textOf(page, '#viewerBarText'), '원격 세션 진행 중: 거실 PC — 연결 중...');
    await h.clearCalls(page);
    await page.click('#btnDisconnectViewer');
    assert.deepEqual((await h.calls(page)).map((c) => c.name), ['corvaneDisconnectViewer']);
    await h.push(page, {viewerOpen: false});
    assert.equal(await visible(page, '#viewerBar'), false);
    await done();
  });

  test('rename: offered only where the server renames; the dialog sends the trimmed new name', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    assert.equal(await visible(page, '#deviceGrid [data-id="dev-2"] .btn-rename'), false);
    await h.push(page, {canRenameDevices: true});
    await page.click('#deviceGrid [data-id="dev-2"] .btn-rename');
    assert.equal(await h.textOf(page, '#modalTitle'), '기기 이름 변경');
    assert.equal(await page.inputValue('#modalInput'), '거실 PC');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'modalInput');
    await page.fill('#modalInput', '  서재 PC  ');
    await h.clearCalls(page);
    await page.press('#modalInput', 'Enter');
    assert.deepEqual(await h.callsOf(page, 'corvaneRenameDevice'), [['dev-2', '서재 PC']]);
    assert.equal(await visible(page, '#modalBackdrop'), false);
    // An unchanged or empty name, or Escape, sends nothing; other dialogs have no field.
    for (const value of ['거실 PC', '   ']) {
      await page.click('#deviceGrid [data-id="dev-2"] .btn-rename');
      await page.fill('#modalInput', value);
      await page.click('#modalConfirm');
    }
    await page.click('#deviceGrid [data-id="dev-2"] .btn-rename');
    await page.keyboard.press('Escape');
    assert.deepEqual(await h.callsOf(page, 'corvaneRenameDevice'), [['dev-2', '서재 PC']]);
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    assert.equal(await visible(page, '#modalInput'), false);
    await done();
  });

  test('a dialog shows a focus ring on the button it focuses, also after a click', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.click('#deviceGrid [data-id="dev-3"] .btn-delete');
    const ring = await page.evaluate(() => {
      const b = document.activeElement;
      const st = getComputedStyle(b);
      return [b.id, st.outlineStyle, st.outlineWidth];
    });
    assert.deepEqual(ring, ['modalCancel', 'solid', '2px']);
    await done();
  });

  const rows = (page, body) => page.$$eval(
      `${body} tr`, (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));

  test('history table: device, start and end times with the year, duration, reason in Korean; in progress; empty list', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.click('#tabHistory');
    assert.equal(await visible(page, '#historyEmpty'), true);
    assert.equal(await visible(page, '#historyTableWrap'), false);
    assert.deepEqual(
        await page.$$eval('#historyTable th', (ths) => ths.map((t) => t.textContent)),
        ['기기', '시작 시각', '종료 시각', '접속 시간', '종료 사유']);
    await page.evaluate(() => window.__corvaneSessions([
      {
        id: 's1',
        device_id: 'dev-2',
        device_name: '거실 PC',
        started_at: '2026-03-05T04:07:00Z',
        ended_at: '2026-12-25T15:30:59.123+09:00',
        end_reason: 'viewer_closed'
      },
      {
        id: 's2',
        device_id: 'dev-9',
        device_name: '',
        started_at: '2026-03-05T04:07:00Z',
        ended_at: null
      },
      {
        id: 's3',
        device_id: 'dev-3',
        device_name: '<b>x</b>',
        started_at: 'not a time',
        ended_at: ''
      },
      // The reasons the server records in English, a host's reason, and one already in Korean.
      {device_id: 'a', started_at: '2026-03-05T04:07:00Z', ended_at: '2026-03-05T04:07:09Z',
       end_reason: 'viewer ended the session'},
      {device_id: 'b', started_at: '2026-03-05T04:07:00Z', ended_at: '2026-03-05T04:10:05Z',
       end_reason: 'viewer disconnected'},
      {device_id: 'c', started_at: '2026-03-05T04:07:00Z', ended_at: '2026-03-05T06:09:00Z',
       end_reason: 'server shutdown'},
      {device_id: 'd', started_at: '2026-03-05T04:07:00Z', ended_at: '2026-03-05T04:07:00Z',
       end_reason: 'host: offer failed'},
      {device_id: 'e', started_at: '2026-03-05T04:07:00Z', ended_at: '2026-03-05T04:07:00Z',
       end_reason: '호스트 연결이 끊어졌습니다.'},
    ]));
    assert.equal(await visible(page, '#historyEmpty'), false);
    assert.deepEqual(await rows(page, '#historyBody'), [
      ['거실 PC', '2026. 03. 05. 오후 01:07', '2026. 12. 25. 오후 03:30', '295일 2시간',
       '기타 (viewer_closed)'],
      ['dev-9', '2026. 03. 05. 오후 01:07', '진행 중', '-', '-'],
      ['<b>x</b>', 'not a time', '-', '-', '-'],
      ['a', '2026. 03. 05. 오후 01:07', '2026. 03. 05. 오후 01:07', '9초', '뷰어가 세션을 종료했습니다.'],
      ['b', '2026. 03. 05. 오후 01:07', '2026. 03. 05. 오후 01:10', '3분 5초', '뷰어 연결이 끊어졌습니다.'],
      ['c', '2026. 03. 05. 오후 01:07', '2026. 03. 05. 오후 03:09', '2시간 2분', '서버가 종료되었습니다.'],
      ['d', '2026. 03. 05. 오후 01:07', '2026. 03. 05. 오후 01:07', '0초', '연결 설정에 실패했습니다.'],
      ['e', '2026. 03. 05. 오후 01:07', '2026. 03. 05. 오후 01:07', '0초', '호스트 연결이 끊어졌습니다.'],
    ]);
    for (const list of [[], null]) {
      await page.evaluate((l) => window.__corvaneSessions(l), list);
      assert.equal(await visible(page, '#historyTableWrap'), false);
      assert.deepEqual(
          await boxText(page, '#historyEmpty'),
          ['접속 이력이 없습니다', '원격 연결을 시작하면 이곳에 이력이 기록됩니다.']);
    }
    await done();
  });

  test('invite table: status, revoke button for unused invites only; empty list', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.click('#tabInvites');
    assert.deepEqual(
        await page.$$eval('#inviteTable th', (ths) => ths.map((t) => t.textContent)),
        ['생성 시각', '만료 시각', '상태', '관리']);
    await page.evaluate(() => window.__corvaneInvites([
      {
        code_hash: 'h1',
        created_at: '2026-03-05T04:07:00Z',
        expires_at: '2026-12-25T15:30:59+09:00',
        used_at: null
      },
      {
        code_hash: 'h2',
        created_at: '2026-03-05T04:07:00Z',
        expires_at: '',
        used_at: '2026-03-05T04:07:00Z',
        used_by: 'lee'
      },
      {code_hash: 'h3', created_at: '', expires_at: 'x', used_at: '2026-03-05T04:07:00Z'},
    ]));
    assert.deepEqual(await rows(page, '#inviteBody'), [
      ['2026. 03. 05. 오후 01:07', '2026. 12. 25. 오후 03:30', '사용 가능', '폐기'],
      ['2026. 03. 05. 오후 01:07', '-', '사용됨 (lee)', '-'],
      ['-', 'x', '사용됨 (-)', '-'],
    ]);
    assert.equal(await page.locator('#inviteBody .btn-revoke').count(), 1);
    await page.click('#inviteBody .btn-revoke');
    assert.deepEqual(await h.callsOf(page, 'corvaneDeleteInvite'), [['h1']]);
    await page.evaluate(() => window.__corvaneInvites([]));
    assert.equal(await visible(page, '#inviteTableWrap'), false);
    assert.deepEqual(
        await boxText(page, '#invitesEmpty'),
        ['발급된 초대 코드가 없습니다', '새 초대 코드를 발급해 다른 사용자를 초대할 수 있습니다.']);
    await done();
  });

  test('new invite dialog: the code, copy again with its toast, close', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.evaluate(() => window.__corvaneInvite('K7Q-2XW-9PL'));
    assert.deepEqual(await modal(page), {
      open: true,
      title: '초대 코드 발급 완료',
      body: '초대 코드가 클립보드에 자동 복사되었습니다. (7일간 1회 사용 가능)',
      code: 'K7Q-2XW-9PL',
      cancel: '닫기',
      confirm: '다시 복사',
      danger: false,
      focus: 'modalConfirm',
    });
    await page.click('#modalConfirm');
    assert.equal(await visible(page, '#modalBackdrop'), false);
    assert.deepEqual(await h.callsOf(page, 'corvaneCopyText'), [['K7Q-2XW-9PL']]);
    assert.deepEqual(await h.toasts(page), [{text: '클립보드에 복사되었습니다.', error: false}]);
    await page.evaluate(() => window.__corvaneInvite('SECOND'));
    await page.click('#modalCancel');
    assert.equal(await visible(page, '#modalBackdrop'), false);
    assert.equal((await h.callsOf(page, 'corvaneCopyText')).length, 1);
    // A later dialog starts from its own defaults.
    await page.click('#deviceGrid [data-id="dev-2"] .btn-token');
    assert.equal((await modal(page)).code, null);
    assert.equal((await modal(page)).cancel, '취소');
    await done();
  });

  test(
      'toasts stack newest last at the bottom right, error style, gone after 3200 ms; the ' +
          'refresh icon spins for 450 ms',
      async () => {
        const {page, done} = await h.open(browser, {fresh: true});
        await h.push(page, h.dashState());
        // Time stands still but for the steps below.
        await page.clock.install({time: 0});
        await page.clock.pauseAt(1000);
        await page.evaluate(() => {
          window.__corvaneToast('첫째', false);
          window.__corvaneToast('둘째 <i>오류</i>', true);
        });
        assert.deepEqual(await h.toasts(page), [
          {text: '첫째', error: false},
          {text: '둘째 <i>오류</i>', error: true},
        ]);
        assert.deepEqual(await page.$eval('#toastContainer', (e) => {
          const r = e.getBoundingClientRect();
          return [innerWidth - r.right, innerHeight - r.bottom];
        }), [20, 48]);
        assert.equal(
            await page.$eval('.toast', (t) => getComputedStyle(t).animationDuration), '0.18s');
        await page.clock.runFor(3199);
        assert.equal((await h.toasts(page)).length, 2);
        await page.clock.runFor(1);
        assert.deepEqual(await h.toasts(page), []);

        await h.clearCalls(page);
        await page.click('#btnRefreshDevices');
        assert.deepEqual(await h.callsOf(page, 'corvaneRefreshDevices'), [[]]);
        const spinning = () =>
            page.$eval('#btnRefreshDevices .spin-icon', (i) => i.classList.contains('spinning'));
        assert.equal(await spinning(), true);
        await page.clock.runFor(449);
        assert.equal(await spinning(), true);
        await page.clock.runFor(1);
        assert.equal(await spinning(), false);
        await done();
      });

  test('status bar: status text or the default, and the server host', async () => {
    const {page, done} = await h.open(browser);
    await h.push(page, h.dashState({statusText: '거실 PC에 연결 중...'}));
    assert.equal(await page.textContent('#statusText'), '거실 PC에 연결 중...');
    assert.equal(await page.textContent('#statusServer'), 'remote.example.org:8443');
    await h.push(page, {statusText: ''});
    assert.equal(await page.textContent('#statusText'), '준비됨');
    assert.deepEqual(
        await page.$eval(
            '#statusBar',
            (e) =>
                [e.getBoundingClientRect().height, innerHeight - e.getBoundingClientRect().bottom]),
        [34, 0]);
    await done();
  });

  test('malformed pushes and lists are dropped member by member, never thrown on', async () => {
    const {page, errors, done} = await h.open(browser);
    await h.push(page, h.dashState());
    await page.evaluate(() => {
      window.__corvaneState(null);
      window.__corvaneState('dashboard');
      window.__corvaneState({
        user: 'kim',
        devices: 'x',
        settings: 5,
        hostName: 42,
        statusText: null,
        wsState: {},
      });
    });
    assert.deepEqual(errors, []);
    assert.equal(await page.textContent('#accName'), '-');
    assert.equal(await visible(page, '#tabInvites'), false);
    assert.equal(await page.textContent('#deviceCount'), '0');
    assert.equal(await page.textContent('#hostSub'), '42 — 원격 접속 대기 중');
    assert.equal(await page.textContent('#statusText'), '준비됨');
    await h.push(page, {devices: [null, 7, 'a', {id: 'ok', name: 'n', online: true}]});
    assert.deepEqual((await cards(page)).map((c) => c.id), ['ok']);
    assert.equal(await page.textContent('#deviceCount'), '1');
    await page.click('#tabHistory');
    await page.evaluate(() => {
      window.__corvaneSessions([null, 5, {device_id: 'd', started_at: 7, ended_at: 'bad'}]);
      window.__corvaneInvites({invites: []});
      window.__corvaneToast(undefined, 'yes');
      window.__corvaneInvite(null);
    });
    assert.deepEqual(await rows(page, '#historyBody'), [['d', '1970. 01. 01. 오전 09:00', 'bad', '-', '-']]);
    assert.equal(await visible(page, '#inviteTableWrap'), false);
    assert.deepEqual(errors, []);
    await done();
  });

  test(
      'look: dark theme colours, font stack with Korean and emoji fonts, chrome sizes, ' +
          'no text selection outside inputs',
      async () => {
        const {page, done} = await h.open(browser, {width: 1400, height: 800});
        await h.push(page, h.dashState());
        const look = await page.evaluate(() => {
          const cs = (sel) => getComputedStyle(document.querySelector(sel));
          const box = (sel) => {
            const r = document.querySelector(sel).getBoundingClientRect();
            return [Math.round(r.width), Math.round(r.height)];
          };
          return {
            bg: cs('body').backgroundColor,
            text: cs('body').color,
            size: cs('body').fontSize,
            font: cs('body').fontFamily,
            select: cs('body').userSelect,
            inputSelect: cs('#setFfmpeg').userSelect,
            accent: cs('.btn-connect').backgroundColor,
            surface: cs('#hostCard').backgroundColor,
            input: cs('#setFfmpeg').backgroundColor,
            titlebar: box('#titlebar')[1],
            winButtons: [...document.querySelectorAll('.winctl button')].map((b) => {
              const r = b.getBoundingClientRect();
              return [r.width, r.height];
            }),
            column: box('.dash-col')[0],
            statusBar: box('#statusBar')[1],
            cardMin: Math.min(...[...document.querySelectorAll('.device-card')].map(
                (c) => c.getBoundingClientRect().width)),
          };
        });
        assert.equal(look.bg, 'rgb(11, 15, 23)');
        assert.equal(look.text, 'rgb(241, 245, 249)');
        assert.equal(look.size, '14px');
        assert.match(look.font, /^"Segoe UI Variable", "Segoe UI", "Malgun Gothic", .*sans-serif$/);
        assert.match(look.font, /NanumGothic/);
        assert.match(look.font, /"Noto Color Emoji"/);
        assert.equal(look.select, 'none');
        assert.equal(look.inputSelect, 'text');
        assert.equal(look.accent, 'rgb(99, 102, 241)');
        assert.equal(look.surface, 'rgb(18, 24, 38)');
        assert.equal(look.input, 'rgb(14, 20, 32)');
        assert.equal(look.titlebar, 42);
        assert.deepEqual(look.winButtons, [[46, 42], [46, 42], [46, 42]]);
        assert.equal(look.column, 1120);
        assert.equal(look.statusBar, 34);
        assert.ok(look.cardMin >= 300, `card ${look.cardMin} px wide`);
        // The close button turns red under the pointer; an error toast is red.
        await page.hover('#btnClose');
        assert.equal(
            await page.$eval('#btnClose', (b) => getComputedStyle(b).backgroundColor),
            'rgb(239, 68, 68)');
        await page.evaluate(() => window.__corvaneToast('x', true));
        assert.match(
            await page.$eval('.toast.error', (t) => getComputedStyle(t).borderColor),
            /rgba?\(239, 68, 68/);
        // Korean (and the spaces) and emoji are drawn with glyphs of installed fonts, nothing else.
        await h.push(page, {statusText: '원격 세션 종료 🏠'});
        assert.deepEqual(
            await h.fontsOf(page, '#statusText'), {NanumGothic: 9, 'Noto Color Emoji': 1});
        // The sign-in card: at most 420 px wide, centred.
        await h.push(page, {view: 'auth', user: null});
        const cardBox = await page.locator('.auth-card').boundingBox();
        assert.equal(cardBox.width, 420);
        assert.equal(Math.round(cardBox.x + cardBox.width / 2), 700);
        await done();
      });

  test('pictures and layout at 760x620, 1000x720 and 1920x1080', async () => {
    for (const [width, height] of [[760, 620], [1000, 720], [1920, 1080]]) {
      const {page, done} = await h.open(browser, {width, height});
      await h.push(page, h.dashState({
        user: {username: 'administrator-with-a-long-name', role: 'admin'},
        wsState: '시그널링 서버에 연결되었습니다 (지연 12 ms)',
        hostMessage: '',
      }));
      await h.screenshot(page, `dashboard-${width}x${height}`);
      const where = `${width}x${height}`;
      assert.deepEqual(
          await h.layoutFaults(
              page,
              '#titlebar > *, #titlebarDrag > *, #titlebarActions > *, .winctl > *, #hostCard > *, ' +
                  '.tabs > *, .pane-head > *, .device-card, .device-top > *, .device-actions > *, ' +
                  '#statusBar > *'),
          [], where);
      await page.click('#tabHistory');
      await page.evaluate(() => window.__corvaneSessions([
        {
          id: 's1',
          device_id: 'dev-2',
          device_name: '거실 PC',
          started_at: '2026-03-05T04:07:00Z',
          ended_at: null
        },
        {
          id: 's2',
          device_id: 'dev-3',
          device_name: '서재 노트북 🏠',
          started_at: '2026-03-05T04:07:00Z',
          ended_at: '2026-03-05T05:07:00Z',
          end_reason: 'viewer disconnected'
        },
      ]));
      await h.screenshot(page, `history-${width}x${height}`);
      assert.deepEqual(await h.layoutFaults(page, '.pane-head > *, th, td'), [], where);
      await page.evaluate(() => window.__corvaneInvite('K7Q-2XW-9PL'));
      await h.screenshot(page, `invite-dialog-${width}x${height}`);
      assert.deepEqual(await h.layoutFaults(page, '.modal > *, .modal-actions > *'), [], where);
      await page.keyboard.press('Escape');
      await page.click('#tabDevices');
      await h.push(page, {wsConnected: false, wsState: '재연결 중...'});
      await h.screenshot(page, `devices-server-down-${width}x${height}`);
      await h.push(page, {wsConnected: true, wsState: '연결됨', canRenameDevices: true});
      assert.deepEqual(await h.layoutFaults(page, '.device-card, .device-actions > *'), [], where);
      await page.click('#deviceGrid [data-id="dev-2"] .btn-rename');
      await h.screenshot(page, `rename-dialog-${width}x${height}`);
      await page.keyboard.press('Escape');
      await h.push(page, {viewerOpen: true, viewerDevice: '거실 PC', statusText: '거실 PC — 제어 가능'});
      await h.screenshot(page, `viewer-session-${width}x${height}`);
      assert.deepEqual(await h.layoutFaults(page, '#viewerBar > *'), [], where);
      await done();
    }
  });
});
