'use strict';
// Whole journeys a user makes, on the real window and the real broker: a connection from its
// creation to its deletion, through the cluster views and every panel.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;

test('a connection from creation to deletion', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;
  const run = Date.now().toString(36);
  const name = `本地<b>集群</b>${run}`;
  const topic = `e2e-${run}`;
  let key;

  const shoot = async (label) => {
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`${label}-${skin}`);
    }
    await page.showSkin('light');
  };

  await t.test('create a connection', async () => {
    await page.click('createConnect');
    // Empty fields are refused with a warning; the dialog stays.
    await page.fillDialog({ name: '' });
    await page.acknowledge(/名称不能为空/);
    await page.fillDialog({ name, addr: brokers, version: 'V2.6.0.0', label: '测试环境' });
    await page.waitCount('connections', 1);
    key = await page.connectionKey();
    assert.equal(await page.text('connectionName'), name, 'the name is shown as text');
    assert.equal(await page.text('connectionLabel'), '测试环境');
  });

  await t.test('open it and see topics, brokers and groups', async () => {
    await page.openConnection();
    await page.waitText('connectName', name);
    assert.equal(await page.hidden('loading'), true);
    assert.equal(await page.width('centre'), 300);
    await page.openTab('brokers');
    assert.match(await page.text('brokers'), /^ \[\d+\] 127\.0\.0\.1:\d+$/);
    await page.openTab('groups');
    await page.openTab('topics');
  });

  await t.test('create a topic and open it', async () => {
    await page.click('createTopic');
    await page.fillDialog({ 'topic-name': topic });
    await app.waitFor(async () => (await page.attribute('topics', 'opt')) === topic, 20000, 'the new topic first');
    await page.openTopic(topic);
    await page.waitRows('partitions', 1, 20000, 'the partitions table');
    const [row] = await page.rows('partitions');
    assert.equal(row[0], '0');
    assert.equal(await page.text('topicName'), topic);
    assert.equal(await page.hidden('mask'), true);
    await shoot('panel-partitions');
  });

  const value = '{"a":1,"html":"<img src=x onerror=window.zqRan=1>"}';
  await t.test('produce one message', async () => {
    await page.openTab('debug');
    await page.click('produce');
    await page.acknowledge(/value不能为空/);
    await page.type('producerKey', '<script>window.zqRan=1</script>');
    await page.setValue('producerValue', value);
    await page.click('produce');
    await app.waitFor(async () => (await page.text('producerInfo')).startsWith('生产成功'), 20000, 'the producer\'s log');
    assert.equal(await page.text('producerInfo'), '生产成功.Partition=0;Offset=0');
    await shoot('panel-debug');
  });

  await t.test('load it in the viewer, open its bubble and export it', async () => {
    await page.openTab('data');
    await page.click('viewerStart');
    await page.waitRows('viewer', 1, 20000, 'the viewer row');
    const [row] = await page.rows('viewer');
    assert.deepEqual(row.slice(0, 3), ['0', '0', '<script>window.zqRan=1</script>']);
    assert.match(row[3], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await page.waitText('viewerStart', '启动', 20000, 'the viewer to end');
    await page.click('viewerRowCell');
    await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
    assert.equal(await page.bubbleValue(), JSON.stringify(JSON.parse(value), null, 2));
    await shoot('panel-data');
    await page.closeBubble();

    const file = path.join(app.dir, 'viewer export.txt');
    await app.answerFiles(file);
    await page.click('viewerOutput');
    await page.acknowledge(/导出完成/);
    assert.equal(fs.readFileSync(file, 'utf8'), `${value}\n`);
    const request = (await app.fileRequests()).pop();
    assert.equal(request.mode, 'save');
    assert.match(request.path, /\/viewer\.txt$/);
  });

  await t.test('run the test consumer and see a new message arrive', async () => {
    await page.openTab('debug');
    // In the page's group (zelquarin) the test consumer would start where the viewer's marks
    // are and show the old message first: a group of its own starts at the newest.
    await page.setValue('consumerGroup', `e2e-${run}`);
    await page.click('consumer');
    await page.waitText('consumer', '已启动');
    await page.setValue('producerValue', 'a live message of some length');
    // The group takes a moment to get its partition: one more message each second until one
    // arrives.
    await app.waitFor(async () => {
      if ((await page.rows('consumer')).length > 0) return true;
      await page.click('produce');
      return false;
    }, 30000, 'a message in the test consumer', 1000);
    const [row] = await page.rows('consumer');
    assert.equal(row[2], 'a live message ...');
    await page.click('consumer');
    await page.waitText('consumer', '启动');
  });

  await t.test('write a batch from text and from a file', async () => {
    await page.openTab('import');
    await page.setValue('batchText', 'one\ntwo\nthree');
    await page.click('batchStart');
    await page.acknowledge(/数据写入完成/);
    await app.waitFor(async () => !(await page.disabled('batchStart')), 20000, 'the start button');
    assert.equal(await page.value('batchText'), '');

    const file = path.join(app.dir, 'lines.txt');
    fs.writeFileSync(file, Array.from({ length: 12000 }, (_, i) => `line ${i}`).join('\n'));
    await page.click('batchOption', 2);
    assert.equal(await page.hidden('batchFileSelect'), false);
    await app.answerFiles(file);
    await page.click('batchOpenFile');
    await app.waitFor(async () => (await page.value('batchFile')) === file, 20000, 'the chosen file');
    await page.click('batchStart');
    await page.acknowledge(/文件导入完成/);
    assert.deepEqual([await page.value('batchProgress'), await page.property('batchProgress', 'max')], [12000, 12000]);
    assert.equal(await page.value('batchFile'), '');
    await shoot('panel-import');
    // Three text lines, the file's lines and the test messages before them.
    await page.openTab('partitions');
    await page.click('refreshPartitions');
    await app.waitFor(async () => Number((await page.rows('partitions'))[0][3]) >= 12005, 20000, 'the new offsets');
  });

  await t.test('export and import the configuration', async () => {
    const backup = path.join(app.dir, 'backup.ini');
    await app.answerFiles(backup);
    await page.click('outputConfig');
    await page.acknowledge(/导出完成/);
    assert.match(fs.readFileSync(backup, 'utf8'), new RegExp(key));
    const request = (await app.fileRequests()).pop();
    assert.deepEqual([request.ext, request.caption], ['ini', '请选择保存位置']);
    assert.match(request.path, /\/Zelquarin_config_bak$/);
    await app.answerFiles(backup);
    await page.click('inputConfig');
    await page.acknowledge(/导入完成,请重新启动软件/);
  });

  await t.test('edit and delete the connection', async () => {
    await page.contextMenu(undefined, 'context-edit-connect');
    const fields = await page.dialogFields(['name', 'addr', 'version', 'label']);
    assert.deepEqual(fields, { name, addr: brokers, version: 'V2.6.0.0', label: '测试环境' });
    await page.fillDialog({ label: '生产环境' });
    await page.waitText('connectionLabel', '生产环境');
    assert.equal(await page.isConnected(), true);
    assert.equal(await page.text('connectName'), name);

    await page.contextMenu(undefined, 'context-delete-connect');
    let dialog = await page.dialog();
    assert.equal(dialog.caption, '删除');
    await dialog.press('cancel');
    assert.equal(await page.count('connections'), 1);
    await page.contextMenu(undefined, 'context-delete-connect');
    dialog = await page.dialog();
    await dialog.press('ok');
    await page.waitCount('connections', 0);
    assert.doesNotMatch(app.file('config.ini'), new RegExp(key));
    // Nothing that came from outside ran as script.
    assert.equal(await page.js('return window.zqRan === undefined'), true);
  });
});

// The page gives the viewer and the test consumer the same group: a viewer run that has ended
// must leave the topic's one partition to the test consumer started next.
test('the test consumer after a viewer run, in the group the page gives both', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.shared]\r\nName    = shared\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  const topic = `e2e-shared-${Date.now().toString(36)}`;
  const produce = (value) => execFileSync('kcat', ['-b', brokers, '-t', topic, '-P'], { input: `${value}\n` });
  const consumerValues = async () => (await page.rows('consumer')).map((cells) => cells[2]);
  produce('first');  // makes the topic, with one partition

  await page.clickConnection('shared');
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic list');
  await page.openTopic(topic);
  assert.equal(await page.value('consumerGroup'), 'zelquarin');

  for (let i = 0; i < 10; ++i) {
    await page.openTab('data');
    await page.click('viewerStart');
    await page.waitText('viewerStart', '启动', 20000, `viewer run ${i} to end`);
    await page.openTab('debug');
    await page.click('consumer');
    await page.waitText('consumer', '已启动');
    const live = `live-${i}`;
    produce(live);
    await app.waitFor(async () => (await consumerValues()).includes(live), 30000, `${live} in the test consumer`);
    await page.click('consumer');
    await page.waitText('consumer', '启动');
  }
});
