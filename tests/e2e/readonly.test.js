'use strict';
// A read-only connection on the real window and the real broker: saved with the dialog's switch
// and marked in the list; every write refused in the window with its message while kcat sees
// nothing reach the broker; the viewer and the test consumer read without moving the group's
// offsets.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;

const READ_ONLY_TITLE = '只读连接：不会向集群写入数据，也不会移动消费组的offset';
const REFUSED = /该连接为只读连接，不允许向集群写入/;

test('a read-only connection', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;
  const run = Date.now().toString(36);
  const name = `只读${run}`;
  const topic = `e2e-readonly-${run}`;
  const neverMade = `e2e-never-${run}`;
  // The page gives the viewer and the test consumer this group.
  const group = 'zelquarin';
  const kcat = (...args) => execFileSync('kcat', ['-b', brokers, ...args], { encoding: 'utf8' });
  // The next offset to be written to partition 0, as kcat reads it.
  const end = () => Number(/offset (\d+)/.exec(kcat('-Q', '-t', `${topic}:0:-1`))[1]);
  // Where the group stands on the topic: the offset of the first message a member of the group
  // would read ('end' when none is left). Nothing is stored, so kcat commits nothing on its way
  // out (it does commit with only enable.auto.commit=false).
  const committed = () => {
    const offsets = kcat('-G', group, '-X', 'enable.auto.offset.store=false', '-e', '-q', '-f', '%o\n', topic);
    return offsets.trim() === '' ? 'end' : Number(offsets.split('\n')[0]);
  };

  execFileSync('kcat', ['-b', brokers, '-t', topic, '-P'], { input: 'm0\nm1\nm2\nm3\nm4\n' });
  // The group has read two messages: it stands at offset 2, away from the viewer's mark (0).
  kcat('-G', group, '-X', 'auto.offset.reset=earliest', '-c', '2', '-q', topic);
  assert.equal(committed(), 2);
  assert.equal(end(), 5);
  let key;

  await t.test('the switch is saved and shown as a mark', async () => {
    await page.click('createConnect');
    await page.fillDialog({ name, addr: brokers, label: '生产环境' }, null);
    assert.equal(await page.readOnly(), 0, 'off for a new connection');
    await page.setReadOnly(true);
    await page.fillDialog({});
    await page.waitCount('connections', 1);
    key = await page.connectionKey();
    await app.waitFor(async () => (await page.readOnlyTitle(key)) !== null, 10000, 'the read-only mark');
    assert.deepEqual([await page.readOnlyTitle(key), await page.lockTitle(key)], [READ_ONLY_TITLE, null]);
    assert.match(app.file('config.ini'), /\r\nReadOnly = 1\r\n/);
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`readonly-mark-${skin}`);
    }
    await page.showSkin('light');

    const closed = () => app.waitFor(async () => (await page.openDialogs({ open: true })) === 0, 10000, 'the dialog to close');
    // An edit shows the switch on; 确定 untouched writes the file again byte for byte.
    const saved = app.file('config.ini');
    await page.contextMenu(key, 'context-edit-connect');
    await page.fillDialog({});
    await closed();
    assert.equal(app.file('config.ini'), saved);
    await page.contextMenu(key, 'context-edit-connect');
    await app.waitFor(async () => (await page.readOnly()) === 1, 10000, 'the switch on in the edit');
    // Turned off, the key says so and the mark goes; turned on again, both are back.
    await page.setReadOnly(false);
    await page.fillDialog({});
    await closed();
    assert.match(app.file('config.ini'), /\r\nReadOnly = 0\r\n/);
    await app.waitFor(async () => (await page.readOnlyTitle(key)) === null, 10000, 'the mark to go');
    await page.contextMenu(key, 'context-edit-connect');
    await app.waitFor(async () => (await page.readOnly()) === 0, 10000, 'the switch off in the edit');
    await page.setReadOnly(true);
    await page.fillDialog({});
    await closed();
    assert.equal(app.file('config.ini'), saved);
    await app.waitFor(async () => (await page.readOnlyTitle(key)) !== null, 10000, 'the mark back');
  });

  await t.test('every write is refused in the window with the message', async () => {
    await page.openConnection(key);
    await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic list');
    await page.openTopic(topic);
    const writes = [
      {
        what: 'the test producer',
        async act() {
          await page.openTab('debug');
          await page.setValue('producerValue', 'never written');
          await page.click('produce');
        },
      },
      {
        what: 'the batch writer',
        async act() {
          await page.openTab('import');
          await page.setValue('batchText', 'one\ntwo');
          await page.click('batchStart');
        },
        async after() {
          await app.waitFor(async () => !(await page.disabled('batchStart')), 10000, 'the start button');
        },
      },
      {
        what: 'topic creation',
        async act() {
          await page.click('createTopic');
          await page.fillDialog({ 'topic-name': neverMade });
        },
        async after() {
          // The new-topic dialog stays after a failure.
          await page.fillDialog({}, 'cancel');
        },
      },
      // The writes to a topic and a group, each from its dialog; the dialog stays after the
      // refusal and is cancelled.
      ...[
        ['adding partitions', 'partitions', 'topicAddPartitions', { 'partitions-count': '2' }, 'ok'],
        ['emptying', 'partitions', 'topicEmpty', { 'empty-partition': '-1' }, 'preview-button'],
        ['deleting the topic', 'partitions', 'topicDelete', { 'delete-name': topic }, 'ok'],
      ].map(([what, tab, button, fields, press]) => ({
        what,
        async act() {
          await page.openTab(tab);
          await page.click(button);
          await page.fillDialog(fields, press);
        },
        after: () => page.fillDialog({}, 'cancel'),
      })),
      ...['check-button', 'ok'].map((press) => ({
        what: `changing a setting (${press})`,
        async act() {
          await page.openTab('config');
          await app.waitFor(() => page.exists('configRow', 'retention.ms'), 20000, 'the settings');
          await page.click('configRow', 'retention.ms');
          await page.fillDialog({ 'setting-value': '1d' }, press);
        },
        after: () => page.fillDialog({}, 'cancel'),
      })),
      {
        what: 'a group reset',
        async act() {
          await page.openTab('groups');
          await app.waitFor(() => page.exists('group', group), 20000, 'the group');
          await page.openGroup(group);
          await page.click('groupReset');
          await page.fillDialog({ 'reset-kind': 'oldest' }, 'preview-button');
        },
        after: () => page.fillDialog({}, 'cancel'),
      },
      {
        what: "deleting the group's offsets",
        async act() {
          await page.click('groupDeleteOffsets');
          await page.fillDialog({ 'offsets-topic': topic }, 'ok');
          await (await page.dialog()).press('ok');
        },
        after: () => page.fillDialog({}, 'cancel'),
      },
      {
        what: 'deleting the group',
        async act() {
          await page.click('groupDelete');
          await (await page.dialog()).press('ok');
        },
      },
    ];
    for (const { what, act, after } of writes) {
      await act();
      const dialog = await page.acknowledge(REFUSED);
      assert.equal(dialog.caption, '错误', what);
      if (after) await after();
      await app.waitFor(async () => (await page.openDialogs({ open: true })) === 0, 10000, `${what}: the dialogs to close`);
    }
    assert.equal(await page.exists('topic', neverMade), false);
    assert.equal(end(), 5, 'no message reached the broker');
    assert.doesNotMatch(kcat('-L'), new RegExp(`"${neverMade}"`), 'no topic was made');
    assert.equal(JSON.parse(kcat('-L', '-J', '-t', topic)).topics[0].partitions.length, 1, 'no partition was added');
    assert.equal(Number(/offset (\d+)/.exec(kcat('-Q', '-t', `${topic}:0:-2`))[1]), 0, 'no message was deleted');
    assert.equal(committed(), 2, "the group's offsets stay");
    assert.equal(await page.exists('groupSnapshotsNone'), true);
    await page.openTab('topics');
    await page.openTopic(topic);
  });

  await t.test('the viewer shows the rows and moves no offset', async () => {
    await page.openTab('data');
    await page.click('viewerStart');
    await page.waitRows('viewer', 5, 20000, 'the viewer rows');
    await page.waitText('viewerStart', '启动', 20000, 'the viewer to end');
    // Partition and offset of each row: the same five a writable connection shows.
    assert.deepEqual((await page.rows('viewer')).map((row) => row.slice(0, 2)).sort(),
      [0, 1, 2, 3, 4].map((i) => ['0', String(i)]));
    assert.equal(committed(), 2);
  });

  await t.test('the test consumer starts where the group stands and commits nothing', async () => {
    await page.openTab('debug');
    assert.equal(await page.value('consumerGroup'), group);
    await page.click('consumer');
    await page.waitText('consumer', '已启动');
    await page.waitRows('consumer', 3, 20000, 'the messages after the group\'s offset');
    assert.deepEqual((await page.rows('consumer')).map((row) => row[2]).sort(), ['m2', 'm3', 'm4']);
    await page.click('consumer');
    await page.waitText('consumer', '启动');
    assert.equal(committed(), 2);
    assert.equal(end(), 5);
  });
});

test('the switch saved while the connection is open', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;
  const run = Date.now().toString(36);
  const topic = `e2e-switched-${run}`;
  const end = () => Number(/offset (\d+)/.exec(execFileSync('kcat', ['-b', brokers, '-Q', '-t', `${topic}:0:-1`], { encoding: 'utf8' }))[1]);
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-P'], { input: 'm0\n' });
  const closed = () => app.waitFor(async () => (await page.openDialogs({ open: true })) === 0, 10000, 'the dialog to close');
  // Sends one message with the test producer; answers the message dialog it shows, if any.
  const produce = async (value) => {
    await page.openTab('debug');
    await page.setValue('producerValue', value);
    await page.click('produce');
  };

  await page.click('createConnect');
  await page.fillDialog({ name: `切换${run}`, addr: brokers, label: '测试环境' });
  await page.waitCount('connections', 1);
  const key = await page.connectionKey();
  await page.openConnection(key);
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic list');
  await page.openTopic(topic);

  await t.test('switched on, the open connection writes nothing from the save', async () => {
    await page.contextMenu(key, 'context-edit-connect');
    await page.setReadOnly(true);
    await page.fillDialog({});
    await closed();
    await app.waitFor(async () => (await page.readOnlyTitle(key)) !== null, 10000, 'the read-only mark');
    await produce('never written');
    await page.acknowledge(REFUSED);
    await closed();
    assert.equal(end(), 1);
  });

  await t.test('switched off, it writes again from the save', async () => {
    await page.contextMenu(key, 'context-edit-connect');
    await app.waitFor(async () => (await page.readOnly()) === 1, 10000, 'the switch on in the edit');
    await page.setReadOnly(false);
    await page.fillDialog({});
    await closed();
    await produce('written');
    await app.waitFor(async () => end() === 2, 10000, 'the message on the broker');
  });
});
