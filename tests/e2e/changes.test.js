'use strict';
// Changing the cluster from the real window on the real broker: a group's offsets reset after a
// preview and undone from the snapshot, its offsets for a topic and the group itself deleted, and
// a topic given partitions, emptied, a setting changed and deleted. What the cluster holds
// afterwards is read back with kcat, not through the program.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;

function kcat(args, input) {
  return execFileSync('kcat', ['-b', brokers, ...args], { input, stdio: ['pipe', 'pipe', 'ignore'] }).toString();
}

// Writes `count` messages to one partition of the topic.
function produce(topic, partition, count) {
  const lines = Array.from({ length: count }, (_, i) => `m${i}`).join('\n');
  kcat(['-t', topic, '-p', String(partition), '-P'], `${lines}\n`);
}

// Reads `count` messages of the topic in the group, which commits where it stopped.
function consume(group, topic, count) {
  kcat(['-G', group, '-X', 'auto.offset.reset=earliest', '-c', String(count), '-e', topic]);
}

// Each partition of the topic as [partition, oldest, newest], read with kcat.
function watermarks(topic, partitions) {
  return Array.from({ length: partitions }, (_, p) => {
    const [oldest] = kcat(['-Q', '-t', `${topic}:${p}:-2`]).trim().split(' ').slice(-1);
    const [newest] = kcat(['-Q', '-t', `${topic}:${p}:-1`]).trim().split(' ').slice(-1);
    return [p, Number(oldest), Number(newest)];
  });
}

// The topic's partition count and a setting, as the cluster's metadata says.
const partitionCount = (topic) => JSON.parse(kcat(['-L', '-J', '-t', topic])).topics[0].partitions.length;

test('changing the cluster', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const run = Date.now().toString(36);
  const topic = `e2e-change-${run}`;
  const group = `e2e-reset-${run}`;
  produce(topic, 0, 8);
  consume(group, topic, 5);
  // A second topic and group for the English dialogs.
  const other = { topic: `e2e-change-en-${run}`, group: `e2e-reset-en-${run}` };
  kcat(['-t', other.topic, '-P', '-p', '0'], 'a\nb\nc\n');
  consume(other.group, other.topic, 3);

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.changes]\r\nName    = changes\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  await page.openConnection();
  await page.openTab('groups');
  await app.waitFor(() => page.exists('group', group), 20000, 'the group in the list');
  await page.openGroup(group);
  await page.waitRows('groupPartitions', 1, 20000, 'the group partitions');
  const committed = async () => (await page.rows('groupPartitions')).map((row) => row[2]);
  assert.deepEqual(await committed(), ['5']);
  assert.equal(await page.hidden('groupSnapshotsNone'), false);

  // Opens the reset dialog, fills it and asks for the preview: its rows.
  async function previewReset(fields) {
    await page.click('groupReset');
    await page.fillDialog(fields, 'preview-button');
    return page.inDialog(async () => {
      await app.waitFor(async () => (await page.count('rows', 'preview')) > 0, 20000, 'the preview');
      return page.rows('preview');
    });
  }

  let snapshot;
  await t.test('a reset shows its preview, writes nothing until 确定, and keeps a snapshot', async () => {
    const rows = await previewReset({ 'reset-kind': 'oldest' });
    assert.deepEqual(rows, [[topic, '0', '5', '0', '8']]);
    assert.match(await page.inDialog(() => page.text('changeNote')), /共 1 个分区，其中 1 个会改变/);
    await app.screenshotsInBothSkins('dialog-group-reset');
    assert.deepEqual(await committed(), ['5'], 'nothing written by the preview');
    await page.inDialog(() => page.click('dialogButton', 'ok'));
    const done = await page.acknowledge(/^已写入 1 个分区。原来的offset保存在快照 (\S+)，可以撤销。$/);
    snapshot = /快照 (\S+)，/.exec(done.text)[1];
    await app.waitFor(async () => (await committed())[0] === '0', 20000, 'the reset offset');
    assert.deepEqual((await page.rows('groupSnapshots')).map((row) => row.slice(1, 3)), [['1', snapshot]]);
    await page.on('groupSnapshotsTable', [], "element.scrollIntoView({ block: 'end' });");
    await app.screenshotsInBothSkins('panel-group-snapshots');
  });

  await t.test('撤销 previews the offsets the snapshot kept and puts them back', async () => {
    await page.click('snapshotUndo', snapshot);
    const rows = await page.inDialog(async () => {
      await app.waitFor(async () => (await page.count('rows', 'preview')) > 0, 20000, 'the undo preview');
      return page.rows('preview');
    });
    assert.deepEqual(rows, [[topic, '0', '0', '5', '3']]);
    await page.inDialog(() => page.click('dialogButton', 'ok'));
    await page.acknowledge(/^已写入 1 个分区/);
    await app.waitFor(async () => (await committed())[0] === '5', 20000, 'the offset put back');
    assert.equal((await page.rows('groupSnapshots')).length, 2);
  });

  await t.test('a target that cannot be read is refused before the cluster is asked', async () => {
    const cases = [
      [{ 'reset-kind': 'time', 'reset-value': '2026-02-30 10:00' }, '无法识别的时间：2026-02-30 10:00（请写本地时间，如 2026-12-17 14:05）'],
      [{ 'reset-kind': 'offset', 'reset-value': '-3' }, 'offset必须是不小于0的整数：-3'],
      [{ 'reset-kind': 'shift', 'reset-value': 'ten' }, '移动条数必须是整数，如 -100 或 +50：ten'],
      [{ 'reset-topic': topic, 'reset-partitions': '3-1', 'reset-kind': 'oldest' }, '无法识别的分区：3-1'],
    ];
    for (const [fields, text] of cases) {
      await page.click('groupReset');
      await page.fillDialog(fields, 'preview-button');
      await page.acknowledge(text);
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
    }
    assert.deepEqual(await committed(), ['5']);
  });

  await t.test('a reset is refused while the group has members, naming them', async () => {
    const member = spawn('kcat', ['-b', brokers, '-G', group, '-X', 'client.id=e2e-member', topic], { stdio: 'ignore' });
    try {
      await app.waitFor(async () => {
        await page.click('refreshGroup');
        return (await page.text('groupMemberCount')) === '1';
      }, 30000, 'the member to join');
      await page.click('groupReset');
      await page.fillDialog({ 'reset-kind': 'newest' }, 'preview-button');
      await page.acknowledge(/e2e-member@/);
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
    } finally {
      member.kill();
    }
    await app.waitFor(async () => {
      await page.click('refreshGroup');
      return (await page.text('groupMemberCount')) === '0';
    }, 60000, 'the member to leave');
  });

  await t.test("a topic's offsets and then the group are deleted after a confirmation", async () => {
    // The group also reads the other topic, whose offsets stay.
    consume(group, other.topic, 2);
    await page.click('refreshGroup');
    await page.waitRows('groupPartitions', 2);
    await page.click('groupDeleteOffsets');
    await page.fillDialog({ 'offsets-topic': topic }, 'ok');
    const sure = await page.dialog();
    assert.equal(sure.text, `确定删除消费组 ${group} 在 ${topic} 上提交的所有offset吗？`);
    await sure.press('ok');
    await page.acknowledge(`已删除消费组 ${group} 在 ${topic} 上的offset`);
    await app.waitFor(async () => (await page.rows('groupPartitions')).length === 1, 20000, 'one topic left');
    assert.deepEqual((await page.rows('groupPartitions')).map((row) => row.slice(0, 3)), [[other.topic, '0', '2']]);

    await page.click('groupDelete');
    const confirm = await page.dialog();
    assert.equal(confirm.text, `确定删除消费组 ${group} 吗？它提交的所有offset都会被删除，无法撤销。`);
    await confirm.press('ok');
    await page.acknowledge(`消费组 ${group} 已删除`);
    assert.equal(await page.exists('group', group), false);
    assert.ok(!kcat(['-L']).includes(group));
  });

  await t.test('a topic gets more partitions, with the warning, and refuses fewer', async () => {
    await page.openTab('topics');
    await page.openTopic(topic);
    await page.openTab('partitions');
    await page.waitRows('partitions', 1);
    await page.click('topicAddPartitions');
    assert.match(await page.inDialog(() => page.text('changeNote')), /带key的消息会被映射到其他分区/);
    await app.screenshotsInBothSkins('dialog-topic-partitions');
    await page.fillDialog({ 'partitions-count': '1' });
    await page.acknowledge('新的分区数必须是大于当前分区数（1）的整数：1');
    await page.fillDialog({ 'partitions-count': '3' });
    await page.acknowledge(`${topic} 的分区数已从 1 增加到 3`);
    await page.waitRows('partitions', 3);
    assert.equal(partitionCount(topic), 3);
  });

  await t.test('emptying shows how many messages go, then deletes them', async () => {
    produce(topic, 2, 4);
    await page.click('topicEmpty');
    await page.fillDialog({ 'empty-partition': '-1' }, 'preview-button');
    const rows = await page.inDialog(async () => {
      await app.waitFor(async () => (await page.count('rows', 'preview')) > 0, 20000, 'the preview');
      return page.rows('preview');
    });
    assert.deepEqual(rows, [['0', '0', '8', '8', '8'], ['1', '0', '0', '0', '0'], ['2', '0', '4', '4', '4']]);
    assert.match(await page.inDialog(() => page.text('changeNote')), /将从 3 个分区删除 12 条消息/);
    await app.screenshotsInBothSkins('dialog-topic-empty');
    assert.deepEqual(watermarks(topic, 3), [[0, 0, 8], [1, 0, 0], [2, 0, 4]], 'nothing deleted by the preview');
    await page.inDialog(() => page.click('dialogButton', 'ok'));
    await page.acknowledge(`已清空 ${topic} 的 3 个分区`);
    assert.deepEqual(watermarks(topic, 3), [[0, 8, 8], [1, 0, 0], [2, 4, 4]]);
  });

  await t.test('a setting is checked by the cluster, then changed alone, and read as people read it', async () => {
    await page.openTab('config');
    await app.waitFor(() => page.exists('configRow', 'retention.ms'), 20000, 'the settings');
    await page.click('configRow', 'retention.ms');
    await page.fillDialog({ 'setting-value': 'soon' }, 'check-button');
    await page.acknowledge(/soon/);
    await page.fillDialog({ 'setting-value': '3天' }, null);
    assert.equal(await page.inDialog(() => page.text('settingSent')), '将写入 259200000');
    await app.screenshotsInBothSkins('dialog-topic-setting');
    await page.inDialog(() => page.click('dialogButton', 'check-button'));
    await page.acknowledge('集群接受 retention.ms = 259200000（尚未写入）');
    await page.inDialog(() => page.click('dialogButton', 'ok'));
    await app.waitFor(async () => (await page.rows('config')).some((row) => row[0] === 'retention.ms' && row[1] === '259200000 3天'),
      20000, 'the new value');
    await app.screenshotsInBothSkins('panel-topic-settings-readable');
  });

  await t.test('deleting a topic asks for its name', async () => {
    await page.openTab('partitions');
    await page.click('topicDelete');
    assert.equal(await page.inDialog(() => page.disabled('okButton')), true);
    await app.screenshotsInBothSkins('dialog-topic-delete');
    await page.fillDialog({ 'delete-name': `${topic}x` }, null);
    assert.equal(await page.inDialog(() => page.disabled('okButton')), true);
    await page.fillDialog({ 'delete-name': topic });
    await page.acknowledge(`${topic} 已删除`);
    assert.equal(await page.exists('topic', topic), false);
    await app.waitFor(() => !kcat(['-L']).includes(`"${topic}"`), 20000, 'the topic gone from the cluster');
  });

  await t.test('the dialogs in English', async () => {
    await page.setLanguage('en');
    try {
      await page.openTab('groups');
      await app.waitFor(() => page.exists('group', other.group), 20000, 'the other group');
      await page.openGroup(other.group);
      await page.waitRows('groupPartitions', 1);
      await previewReset({ 'reset-kind': 'shift', 'reset-value': '-9' });
      assert.match(await page.inDialog(() => page.text('changeNote')),
        /^1 partitions, 1 of them change, 1 lay outside their range and were moved to its edge/);
      await app.screenshotsInBothSkins('dialog-group-reset-en');
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
      await app.screenshotsInBothSkins('panel-group-en');

      await page.openTab('topics');
      await page.openTopic(other.topic);
      await page.openTab('partitions');
      await page.waitRows('partitions', 1);
      await page.click('topicEmpty');
      await page.fillDialog({ 'empty-partition': '0', 'empty-offset': '2' }, 'preview-button');
      await page.inDialog(() => app.waitFor(async () => (await page.count('rows', 'preview')) === 1, 20000, 'the preview'));
      assert.deepEqual(await page.inDialog(() => page.rows('preview')), [['0', '0', '3', '2', '2']]);
      await app.screenshotsInBothSkins('dialog-topic-empty-en');
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
      await page.click('topicDelete');
      await app.screenshotsInBothSkins('dialog-topic-delete-en');
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
      await page.openTab('config');
      await app.waitFor(() => page.exists('configRow', 'segment.bytes'), 20000, 'the settings');
      assert.ok((await page.rows('config')).some((row) => row[0] === 'segment.bytes' && row[1] === '1073741824 1 GiB'));
      await page.click('configRow', 'segment.bytes');
      await page.fillDialog({ 'setting-value': '512 MiB' }, null);
      assert.equal(await page.inDialog(() => page.text('settingSent')), 'Writes 536870912');
      await app.screenshotsInBothSkins('dialog-topic-setting-en');
      await page.inDialog(() => page.click('dialogButton', 'cancel'));
    } finally {
      await page.setLanguage('zh');
    }
  });
});
