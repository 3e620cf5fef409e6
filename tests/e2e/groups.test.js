'use strict';
// A consumer group's panel on the real window and the real broker: a click on a group shows its
// state, members and partitions with their lag in the right column, a refresh reads them again,
// and a topic takes the column back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;

// Writes `count` messages to partition 0 of the topic.
function produce(topic, count) {
  const lines = Array.from({ length: count }, (_, i) => `m${i}`).join('\n');
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P'], { input: `${lines}\n` });
}

// Reads `count` messages of the topic in the group, which commits where it stopped.
function consume(group, topic, count) {
  execFileSync('kcat', ['-b', brokers, '-G', group, '-X', 'auto.offset.reset=earliest',
    '-c', String(count), '-e', topic], { stdio: ['ignore', 'ignore', 'ignore'] });
}

test('the group panel', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const run = Date.now().toString(36);
  const topic = `e2e-group-${run}`;
  const group = `e2e-lag-${run}`;
  const marked = `<b>g</b><img src=x onerror=window.zqRan=3>${run}`;
  produce(topic, 5);
  consume(group, topic, 2);
  consume(marked, topic, 5);

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.groups]\r\nName    = groups\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  await page.openConnection();
  await page.openTab('groups');
  await app.waitFor(() => page.exists('group', group), 20000, 'the group in the list');

  await t.test('a click on a group shows its state, members and partitions', async () => {
    await page.openGroup(group);
    await page.waitRows('groupPartitions', 1, 20000, 'the group partitions');
    assert.deepEqual(await page.rows('groupPartitions'), [[topic, '0', '2', '5', '3', '']]);
    assert.deepEqual(await page.rows('groupTopics'), [[topic, '3']]);
    assert.deepEqual(await page.rows('groupMembers'), []);
    assert.equal(await page.text('groupName'), group);
    assert.equal(await page.text('groupState'), 'Empty');
    assert.equal(await page.text('groupMemberCount'), '0');
    assert.deepEqual([await page.hidden('mask'), await page.displayed('groupPanel'),
      await page.displayed('rightTabs'), await page.count('currentGroups')], [true, true, false, 1]);
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`panel-group-${skin}`);
    }
    await page.showSkin('light');
  });

  await t.test('the refresh reads the group again', async () => {
    produce(topic, 4);
    await page.click('refreshGroup');
    await app.waitFor(async () => (await page.rows('groupPartitions'))[0][3] === '9', 20000, 'the new end offset');
    assert.deepEqual(await page.rows('groupPartitions'), [[topic, '0', '2', '9', '7', '']]);
    assert.deepEqual(await page.rows('groupTopics'), [[topic, '7']]);
  });

  await t.test('a group name holding markup is shown as text', async () => {
    await page.openGroup(marked);
    await page.waitText('groupName', marked);
    await app.waitFor(async () => (await page.rows('groupPartitions')).length === 1
      && (await page.rows('groupPartitions'))[0][2] === '5', 20000, 'the marked group partitions');
    assert.equal(await page.markupElements(), 0);
    assert.equal(await page.js('return window.zqRan === undefined ? null : window.zqRan'), null);
  });

  await t.test('a group that is gone says so, on opening and on refresh, and shows no rows', async () => {
    const gone = `e2e-gone-${run}`;
    await page.addGroupItem(gone);
    await page.openGroup(gone);
    await page.acknowledge(/该group不存在或已被删除/);
    await page.waitText('groupState', '读取失败');
    assert.equal(await page.text('groupName'), gone);
    assert.deepEqual([await page.count('rows', 'groupPartitions'), await page.count('rows', 'groupTopics'),
      await page.count('rows', 'groupMembers')], [0, 0, 0]);
    await page.click('refreshGroup');
    await page.acknowledge(/该group不存在或已被删除/);
    assert.equal(await page.openDialogs({ open: true }), 0);
  });

  await t.test('an offset that is not known shows its mark; a negative lag shows as it is', async () => {
    await page.stubGroup({
      Group: group, State: 'Stable',
      Members: [{ Id: 'm-1', ClientId: '<b>c</b>', Host: '/127.0.0.1' }],
      Partitions: [
        { Topic: 't', Partition: 0, Committed: null, End: 10, Lag: null, Owner: '<b>c</b>' },
        { Topic: 't', Partition: 1, Committed: 4, End: null, Lag: null, Owner: '' },
        { Topic: 't', Partition: 2, Committed: 15, End: 10, Lag: -5, Owner: '' },
      ],
      Topics: [{ Topic: 't', Lag: -5 }],
    });
    await page.click('refreshGroup');
    await page.waitText('groupState', 'Stable');
    assert.deepEqual(await page.rows('groupPartitions'), [
      ['t', '0', '-', '10', '-', '<b>c</b>'],
      ['t', '1', '4', '?', '?', ''],
      ['t', '2', '15', '10', '-5', ''],
    ]);
    assert.deepEqual(await page.rows('groupMembers'), [['<b>c</b>', '/127.0.0.1']]);
    assert.deepEqual(await page.rows('groupTopics'), [['t', '-5']]);
    assert.equal(await page.markupElements(), 0);
  });

  await t.test('opening a topic gives the column back to its tabs', async () => {
    await page.openTab('topics');
    await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
    await page.openTopic(topic);
    await page.waitRows('partitions', 1);
    assert.deepEqual([await page.displayed('groupPanel'), await page.displayed('rightTabs'),
      await page.count('currentGroups')], [false, true, 0]);
    assert.equal(await page.text('topicName'), topic);
  });
});
