'use strict';
// The main page's layout, skins, widgets and event wiring, on the real window.

const test = require('node:test');
const assert = require('node:assert/strict');
const { App, Key } = require('./app');

test('the main page', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;

  await t.test('starts with the centre column closed, the mask shown and the first tabs', async () => {
    assert.deepEqual([
      await page.width('centre'),
      await page.hidden('centreSplitter'),
      await page.hidden('mask'),
      await page.hidden('loading'),
      await page.hidden('batchFileSelect'),
      await page.hidden('batchProgress'),
      await page.attribute('viewerStart', 'opt'),
      await page.attribute('consumer', 'opt'),
      await page.count('contextItems')],
    [0, true, false, true, true, true, '0', '0', 0]);
    assert.deepEqual(await page.currentTabLabels(), ['Topics', 'Partitions']);
    assert.equal(await page.switchValue(), 1);
    await app.screenshot('main-light');
  });

  await t.test('tab labels switch panels by mouse', async () => {
    await page.recordWidgetEvents();
    await page.revealColumns();
    await page.openTab('brokers');
    assert.deepEqual(await page.currentTabLabels(), ['Brokers', 'Partitions']);
    assert.deepEqual(await page.widgetEvents(), ['expanded:center-second', 'collapsed:center-first', 'statechange:mytabs']);
    assert.equal(await page.centreTabsCurrent(), 'center-second');
    assert.equal(await page.displayed('centrePanel', 'center-first'), false);
    // The current label again: nothing changes and nothing is raised.
    await page.openTab('brokers');
    assert.deepEqual(await page.widgetEvents(), []);
  });

  await t.test('tab keys move between labels and stop at the ends', async () => {
    const keys = [
      { key: Key.HOME, want: 'Topics', raised: true },
      { key: Key.ARROW_LEFT, want: 'Topics', raised: false },
      { key: Key.ARROW_RIGHT, want: 'Brokers', raised: true },
      { key: Key.END, want: 'Groups', raised: true },
      { key: Key.ARROW_RIGHT, want: 'Groups', raised: false },
      // The driver cannot send Tab with Control held: these two are dispatched in the page.
      { ctrlTab: { shiftKey: true }, want: 'Brokers', raised: true },
      { ctrlTab: { shiftKey: false }, want: 'Groups', raised: true },
    ];
    await page.focus('centreTabs');
    await page.widgetEvents();
    for (const row of keys) {
      if (row.ctrlTab) {
        await page.dispatchKey('centreTabs', { key: 'Tab', ctrlKey: true, shiftKey: row.ctrlTab.shiftKey });
      } else {
        await page.pressKey(row.key);
      }
      assert.equal((await page.currentTabLabels())[0], row.want);
      assert.equal((await page.widgetEvents()).includes('statechange:mytabs'), row.raised, row.want);
    }
    // Set by a script: no notification.
    await page.setCentreTabsCurrent('center-first');
    assert.equal((await page.currentTabLabels())[0], 'Topics');
    assert.equal((await page.widgetEvents()).includes('statechange:mytabs'), false);
  });

  await t.test('the switch gives integers and follows mouse and keys', async () => {
    await page.openTab('import');
    // The panel's own reaction to the switch would hide the switch's neighbours: left out here.
    await page.js('Zq.batch.switchMode = () => {};');
    await page.click('batchOption', 2);
    assert.equal(await page.switchValue(), 2);
    assert.deepEqual(await page.widgetEvents(), [], 'a change by mouse posts nothing');
    await page.click('batchOption', 2);
    assert.equal(await page.switchValue(), 2);
    await page.focus('batchSwitch');
    await page.pressKey(Key.ARROW_RIGHT);
    assert.equal(await page.switchValue(), 2);
    assert.deepEqual(await page.widgetEvents(), [], 'Right on the last option stays');
    await page.pressKey(Key.ARROW_LEFT);
    assert.equal(await page.switchValue(), 1);
    assert.deepEqual(await page.widgetEvents(), ['change:batch-switch']);
    await page.setSwitchValue(2);
    assert.equal(await page.switchValue(), 2);
    await page.setSwitchValue(9);
    assert.equal(await page.switchValue(), '<undefined>');
    await page.setSwitchValue(1);
  });

  await t.test('handlers reach elements added later, and the context menu is filled first', async () => {
    await page.js(`
      window.zqSeen = [];
      Zq.connections.open = (id, name) => window.zqSeen.push(['open', id, name]);
      const fill = Zq.context.fill;
      Zq.context.fill = (item) => {
        window.zqSeen.push(['menu', item.getAttribute('opt')]);
        fill(item);
      };`);
    await page.addConnectionItem('k1', 'later');
    await page.clickConnection('k1');
    await page.rightClick('connection', 'k1');
    assert.equal(await page.displayed('contextMenu'), true);
    await page.click('contextEntry', 'context-connect');
    assert.deepEqual(await page.js('return window.zqSeen'),
      [['open', 'k1', 'later'], ['menu', 'k1'], ['open', 'k1', 'later']]);
    assert.equal(await page.displayed('contextMenu'), false);
  });

  await t.test('the skin menu re-colours the open page at once; the bubble stays white', async () => {
    assert.deepEqual(await page.colours(), ['light', 'rgb(255, 255, 255)', '#FFF']);
    await page.chooseSkin('dark');
    assert.deepEqual(await page.colours(), ['dark', 'rgb(50, 50, 50)', '#FFF']);
    assert.equal(await page.skin(), 'dark');
    await app.waitFor(async () => /Skin\s*=\s*dark/.test(app.file('config.ini') || ''), 5000, 'the saved skin');
    await page.bubbleBelow('partitionHeader', [3], 'a message value');
    await page.openTab('partitions');
    await page.bubbleBelow('partitionHeader', [3]);
    await app.screenshot('main-dark-with-bubble');
    // A dialog takes the skin too.
    await app.start('alert', '深色');
    const dialog = await page.dialog();
    await app.screenshot('dialog-dark');
    await dialog.press('ok');
    await app.result();
    await page.chooseSkin('light');
    assert.deepEqual(await page.colours(), ['light', 'rgb(255, 255, 255)', '#FFF']);
  });

  await t.test('the bubble rebuilds its shape only when its size changes', async () => {
    await page.bubbleBelow('refreshPartitions');
    const before = await page.bubbleRebuilt();
    await page.paintBubble();
    assert.equal(await page.bubbleRebuilt(), before);
    await page.setBubbleWidth('500px');
    await app.waitFor(async () => (await page.bubbleRebuilt()) === before + 1, 5000, 'the shape rebuilt');
    await page.setBubbleWidth('');
    await page.closeBubble();
  });

  await t.test('a long message scrolls inside a dialog that fits the window', async () => {
    await app.start('error', '<script>alert(1)</script> & '.repeat(2000));
    const dialog = await page.dialog();
    assert.match(dialog.text, /^<script>alert\(1\)<\/script> & /);
    const size = await page.dialogFit();
    assert.ok(size[0] <= size[1] - 80, `dialog ${size[0]} in a window of ${size[1]}`);
    assert.equal(size[2], true);
    await app.screenshot('dialog-long-text');
    await dialog.press('ok');
    await app.result();
  });

  await t.test('renders 10,000 topics and 999 viewer rows quickly (printed, not asserted)', async (st) => {
    const names = Array.from({ length: 10000 }, (_, i) => `topic-${i}-<b>x</b>`);
    const topicsMs = await page.timeTopics(names);
    assert.equal(await page.count('topics'), 10000);
    assert.equal(await page.text('topics'), ' topic-0-<b>x</b>');
    // Each row arrives as its own call, as the native side delivers them.
    const rows = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const row = (i) => JSON.stringify({ Offset: i, Partition: 0, Timestamp: '2026-01-01 00:00:00', Key: 'k' + i, Value: '' });
      let longest = 0;
      let i = 0;
      const start = performance.now();
      const next = () => {
        const t0 = performance.now();
        CB_loadViewerData(row(i));
        longest = Math.max(longest, performance.now() - t0);
        if (++i < 999) setTimeout(next, 0); else { document.body.offsetHeight; done([performance.now() - start, longest]); }
      };
      next();`);
    st.diagnostic(`10,000 topics rendered in ${topicsMs.toFixed(0)} ms (target <= 300 ms)`);
    // The total is paced by the timer between calls; what blocks input is the longest single row.
    st.diagnostic(`999 viewer rows, each its own task: the longest took ${rows[1].toFixed(2)} ms`);
    console.log(`# speed: 10,000 topics rendered in ${topicsMs.toFixed(0)} ms; 999 viewer rows, longest single row ${rows[1].toFixed(2)} ms`);
    assert.equal((await page.rows('viewer'))[0][1], '998');
    // Typed and taken away again one character at a time: "t" keeps every topic, "topic-1" drops
    // most of them, "topic-123" keeps two; "5" and "55" keep a third and a twentieth of them,
    // scattered through the whole list.
    for (const [what, text] of [['a name', 'topic-123'], ['scattered matches', '55']]) {
      const { times, rest } = await page.timeFilter('topics', text);
      const sorted = [...times].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      const worst = sorted[sorted.length - 1];
      const settled = Math.max(...rest);
      const figure = `filtering 10,000 topics, typing ${what} (${text}) and erasing it, ${times.length} keystrokes: `
        + `worst ${worst.toFixed(1)} ms, median ${median.toFixed(1)} ms per keystroke; the whole list up to date within ${settled.toFixed(1)} ms`;
      st.diagnostic(`${figure} (target <= 50 ms)`);
      console.log(`# speed: ${figure}`);
    }
    assert.equal((await page.shownNames('topics')).length, 10000);
    await page.clear('topicList');
    await page.clear('table', 'viewer');
  });

  await t.test('each of 10,000 topics can be scrolled to and chosen, and one at a time is current', async () => {
    const names = Array.from({ length: 10000 }, (_, i) => `topic-${i}`);
    // Opening a topic asks the cluster: here a click only makes its item current.
    await page.js(`window.zqOpenTopic = Zq.cluster.openTopic;
      Zq.cluster.openTopic = (item) => Zq.cluster.makeCurrent(item);`);
    await page.showTopics(names);
    for (const name of ['topic-9999', 'topic-5000', 'topic-0', 'topic-7777']) {
      await page.openTopic(name);
      assert.deepEqual(await page.attributes('currentTopics', 'opt'), [name]);
    }
    assert.equal(await page.count('topics'), 10000);
    await page.js('Zq.cluster.openTopic = window.zqOpenTopic;');
    await page.clear('topicList');
  });

  await t.test('the filter boxes narrow the lists as the user types, letter case aside', async () => {
    await page.js(`window.zqOpenTopic = Zq.cluster.openTopic;
      Zq.cluster.openTopic = (item) => Zq.cluster.makeCurrent(item);
      window.zqGroups = Zq.native.groups;`);
    const bulk = Array.from({ length: 3000 }, (_, i) => `bulk-${i}`);
    const topics = ['alpha', 'Beta-<b>x</b>', 'gamma', 'ALPHABET', ...bulk];
    const groups = ['orders-app', '<img src=x onerror=window.zqRan=1>', '<b>Ops</b>', 'billing'];
    await page.showTopics(topics);
    await page.js('Zq.native.groups = async () => arguments[0]; return Zq.cluster.loadGroups("stub");', groups);
    const cases = [
      { list: 'topics', typed: 'ALP', want: ['alpha', 'ALPHABET'] },
      { list: 'topics', typed: '<b>', want: ['Beta-<b>x</b>'] },
      { list: 'topics', typed: 'bulk-2999', want: ['bulk-2999'] },
      { list: 'topics', typed: 'bulk-1', want: bulk.filter((n) => n.startsWith('bulk-1')) },
      { list: 'topics', typed: 'nothing', want: [] },
      { list: 'groups', typed: 'ops', want: ['<b>Ops</b>'] },
      { list: 'groups', typed: 'ONERROR', want: ['<img src=x onerror=window.zqRan=1>'] },
      { list: 'groups', typed: '-', want: ['orders-app'] },
    ];
    for (const { list, typed, want } of cases) {
      await page.openTab(list);
      await page.clearFilter(list);
      await page.typeFilter(list, typed);
      assert.deepEqual(await page.shownNames(list), want, `${list} filtered by ${typed}`);
    }
    // Names with markup match as text and show as text.
    assert.equal(await page.markupElements(), 0);
    await page.openTab('groups');
    await page.clearFilter('groups');
    assert.deepEqual(await page.shownNames('groups'), groups);
    // The keyboard goes through the shown items only: Down from the box, Down, Enter opens; Up
    // from the first item goes back to the box.
    await page.openTab('topics');
    await page.clearFilter('topics');
    await page.typeFilter('topics', 'ALP');
    for (const key of [Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ENTER]) await page.pressKey(key);
    assert.deepEqual(await page.attributes('currentTopics', 'opt'), ['ALPHABET']);
    for (const key of [Key.ARROW_UP, Key.ARROW_UP]) await page.pressKey(key);
    assert.equal(await page.focused('filter', 'topics'), true);

    // A shown item far down the list is reached and opened as before; the filter survives the
    // list being filled again; clearing brings every item back.
    await page.openTab('topics');
    await page.clearFilter('topics');
    await page.typeFilter('topics', 'bulk-2999');
    await page.openTopic('bulk-2999');
    assert.deepEqual(await page.attributes('currentTopics', 'opt'), ['bulk-2999']);
    await page.clearFilter('topics');
    await page.typeFilter('topics', 'alp');
    await page.showTopics(['alpine', 'beta', 'Alps']);
    assert.deepEqual(await page.shownNames('topics'), ['alpine', 'Alps']);
    await page.clearFilter('topics');
    assert.deepEqual(await page.shownNames('topics'), ['alpine', 'beta', 'Alps']);
    await page.js('Zq.cluster.openTopic = window.zqOpenTopic; Zq.native.groups = window.zqGroups;');
    await page.clear('topicList');
    await page.clear('groupList');
  });

  await t.test('shows a group over 1,000 partitions quickly (printed, not asserted)', async (st) => {
    // Four topics of 250 partitions shared by 20 members, as the native side answers it (a JSON
    // text the page parses); some partitions have no committed offset or no end.
    const members = Array.from({ length: 20 }, (_, i) => ({
      Id: `consumer-${i}-6f1c2a9e-${i}`, ClientId: `orders-service-${i}`, Host: `/10.0.0.${i}` }));
    const partitions = Array.from({ length: 1000 }, (_, i) => {
      const committed = i % 97 === 0 ? null : 1000000 + i * 37;
      const end = i % 251 === 0 ? null : 1000000 + i * 41;
      return {
        Topic: `orders.events-${Math.floor(i / 250)}`, Partition: i % 250, Committed: committed, End: end,
        Lag: committed === null || end === null ? null : end - committed, Owner: members[i % 20].ClientId,
      };
    });
    const detail = JSON.stringify({
      Group: 'orders-service', State: 'Stable', Members: members, Partitions: partitions,
      Topics: [0, 1, 2, 3].map((n) => ({ Topic: `orders.events-${n}`, Lag: 1000 * n })),
    });
    await page.js(`window.zqGroup = Zq.native.group;
      window.zqMasked = !document.getElementById('mask').hidden;
      window.zqGroups = Zq.native.groups;
      window.zqCurrent = Zq.connections.current;
      Zq.connections.current = () => 'k1';
      Zq.native.group = async () => Zq.native.parse(arguments[0], null);
      Zq.native.groups = async () => ['orders-service'];
      window.zqSnapshots = Zq.native.groupResetSnapshots;
      Zq.native.groupResetSnapshots = async () => [];
      return Zq.cluster.loadGroups('k1');`, detail);
    await page.openTab('groups');
    const laidOut = [];
    const frame = [];
    for (let round = 0; round < 7; ++round) {
      const [toLayout, toFrame] = await page.timeGroup('orders-service', 1000);
      laidOut.push(toLayout);
      frame.push(toFrame);
    }
    const rows = await page.rows('groupPartitions');
    assert.equal(rows.length, 1000);
    assert.deepEqual([rows[0], rows[999]], [
      ['orders.events-0', '0', '-', '?', '-', 'orders-service-0'],
      ['orders.events-3', '249', '1036963', '1040959', '3996', 'orders-service-19'],
    ]);
    const stats = (times) => {
      const sorted = [...times].sort((a, b) => a - b);
      return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, worst ${sorted[sorted.length - 1].toFixed(0)} ms`;
    };
    const figure = `a group of 1,000 partitions, ${laidOut.length} rounds, from the click to the table laid out: `
      + `${stats(laidOut)}; to the next frame: ${stats(frame)}`;
    st.diagnostic(`${figure} (target <= 300 ms)`);
    console.log(`# speed: ${figure}`);
    await page.js(`Zq.group.close();
      document.getElementById('mask').hidden = !window.zqMasked;
      Zq.native.group = window.zqGroup;
      Zq.native.groups = window.zqGroups;
      Zq.native.groupResetSnapshots = window.zqSnapshots;
      Zq.connections.current = window.zqCurrent;`);
    await page.clear('groupList');
    await page.clear('table', 'groupPartitions');
    await page.openTab('topics');
  });

  await t.test('the settings panel shows values as text, sources by their labels and flags as 是/否', async () => {
    const settings = [
      { Name: 'a.markup', Value: '<b>bold</b><img src=x onerror=window.zqRan=1>', Source: 'DYNAMIC_TOPIC_CONFIG', Default: false, Sensitive: false, ReadOnly: false },
      { Name: 'b.none', Value: null, Source: 'DEFAULT_CONFIG', Default: true, Sensitive: false, ReadOnly: true },
      { Name: 'c.secret', Value: '******', Source: 'STATIC_BROKER_CONFIG', Default: false, Sensitive: true, ReadOnly: false },
      { Name: 'd.new', Value: '1', Source: 'SOME_NEW_SOURCE', Default: false, Sensitive: false, ReadOnly: false },
    ];
    await page.js(`window.zqTopicConfig = Zq.native.topicConfig;
      window.zqAsked = [];
      Zq.native.topicConfig = async (id, topic) => { window.zqAsked.push([id, topic]); return arguments[0]; };`, settings);
    await page.openTab('config');
    // Asked for only while the panel shows, once per topic.
    await page.js('Zq.topicConfig.topicOpened("k1", "t1");');
    await page.waitRows('config', 4);
    assert.deepEqual(await page.rows('config'), [
      ['a.markup', '<b>bold</b><img src=x onerror=window.zqRan=1>', 'topic动态配置', '否', '否', '否'],
      ['b.none', '', '默认值', '是', '否', '是'],
      ['c.secret', '******', 'broker静态配置', '否', '是', '否'],
      ['d.new', '1', 'SOME_NEW_SOURCE', '否', '否', '否'],
    ]);
    assert.equal(await page.count('configMarkup'), 0);
    await page.openTab('partitions');
    await page.js('Zq.topicConfig.topicOpened("k1", "t2");');
    assert.equal(await page.count('rows', 'config'), 0, 'a newly opened topic empties the table');
    await page.openTab('config');
    await page.waitRows('config', 4);
    await page.openTab('partitions');
    await page.openTab('config');
    await page.settled();
    assert.deepEqual(await page.js('return window.zqAsked;'), [['k1', 't1'], ['k1', 't2']]);
    await page.js('Zq.native.topicConfig = window.zqTopicConfig;');
    await page.clear('table', 'config');
    await page.openTab('partitions');
  });

  await t.test('screenshots of each dialog', async () => {
    for (const [fn, args] of [['alert', ['信息内容']], ['warning', ['警告内容']], ['error', ['错误内容']], ['confirm', ['确定删除吗？']]]) {
      await app.start(fn, ...args);
      const dialog = await page.dialog();
      await app.screenshot(`dialog-${fn}`);
      await dialog.close();
      await app.result();
    }
  });
});
