'use strict';
// Whole journeys a user makes, on the real window and the real broker: a connection from its
// creation to its deletion, through the cluster views and every panel.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App, By } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;

test('a connection from creation to deletion', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const run = Date.now().toString(36);
  const name = `本地<b>集群</b>${run}`;
  const topic = `e2e-${run}`;
  let key;

  const shoot = async (label) => {
    for (const skin of ['light', 'dark']) {
      await js('document.documentElement.setAttribute("theme", arguments[0]); Zq.config.skin = arguments[0];', skin);
      await app.screenshot(`${label}-${skin}`);
    }
    await js('document.documentElement.setAttribute("theme", "light"); Zq.config.skin = "light";');
  };
  const rows = (table) => js(`return Array.from(document.querySelectorAll('#${table} tbody tr'))
    .map((r) => Array.from(r.cells).map((c) => c.textContent))`);

  await t.test('create a connection', async () => {
    await app.click('#create-connect');
    // Empty fields are refused with a warning; the dialog stays.
    await app.fillDialog({ name: '' });
    await app.acknowledge(/名称不能为空/);
    await app.fillDialog({ name, addr: brokers, version: 'V2.6.0.0', label: '测试环境' });
    await app.waitFor(async () => (await js("return document.querySelectorAll('#connect-list li').length")) === 1);
    key = await js("return document.querySelector('#connect-list li').getAttribute('opt')");
    assert.equal(await app.text('#connect-list li h4'), name, 'the name is shown as text');
    assert.equal(await app.text('#connect-list li p'), '测试环境');
  });

  await t.test('open it and see topics, brokers and groups', async () => {
    await app.click('#connect-list li');
    await app.waitFor(() => js("return document.querySelector('#connect-list li').classList.contains('current')"), 20000, 'the open connection');
    await app.waitFor(async () => (await app.text('#connect-name')) === name);
    assert.equal(await js("return document.getElementById('loading').hidden"), true);
    assert.equal(await js("return document.getElementById('frame-center').offsetWidth"), 300);
    await app.click('#mytabs label[for=center-second]');
    assert.match(await app.text('#brokers li'), /^ \[\d+\] 127\.0\.0\.1:\d+$/);
    await app.click('#mytabs label[for=center-third]');
    await app.click('#mytabs label[for=center-first]');
  });

  await t.test('create a topic and open it', async () => {
    await app.click('#create-topic');
    await app.fillDialog({ 'topic-name': topic });
    await app.waitFor(async () => (await js("return document.querySelector('#topics li').getAttribute('opt')")) === topic);
    await app.click(`#topics li[opt="${topic}"]`);
    await app.waitFor(async () => (await rows('partitions')).length === 1, 20000, 'the partitions table');
    const [row] = await rows('partitions');
    assert.equal(row[0], '0');
    assert.equal(await app.text('#topic-name'), topic);
    assert.equal(await js("return document.getElementById('mask').hidden"), true);
    await shoot('panel-partitions');
  });

  const value = '{"a":1,"html":"<img src=x onerror=window.zqRan=1>"}';
  await t.test('produce one message', async () => {
    await app.click('.right-tabs label[for=right-third]');
    await app.click('#debug-producer');
    await app.acknowledge(/value不能为空/);
    await app.driver.findElement(By.id('debug-producer-key')).sendKeys('<script>window.zqRan=1</script>');
    await js("document.getElementById('debug-producer-value').value = arguments[0];", value);
    await app.click('#debug-producer');
    await app.waitFor(async () => (await app.text('#debug-producer-info')).startsWith('生产成功'));
    assert.equal(await app.text('#debug-producer-info'), '生产成功.Partition=0;Offset=0');
    await shoot('panel-debug');
  });

  await t.test('load it in the viewer, open its bubble and export it', async () => {
    await app.click('.right-tabs label[for=right-second]');
    await app.click('#load-viewer-data');
    await app.waitFor(async () => (await rows('data-list')).length === 1, 20000, 'the viewer row');
    const [row] = await rows('data-list');
    assert.deepEqual(row.slice(0, 3), ['0', '0', '<script>window.zqRan=1</script>']);
    assert.match(row[3], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await app.waitFor(async () => (await app.text('#load-viewer-data')) === '启动', 20000, 'the viewer to end');
    await app.click('#data-list tbody tr td');
    await app.waitFor(() => js("return !document.getElementById('bubble').hidden"));
    assert.equal(await js("return document.getElementById('bubble-plaintext').value"),
      JSON.stringify(JSON.parse(value), null, 2));
    await shoot('panel-data');
    await js("document.getElementById('bubble').bubble.close()");

    const file = path.join(app.dir, 'viewer export.txt');
    await app.answerFiles(file);
    await app.click('#viewer-output');
    await app.acknowledge(/导出完成/);
    assert.equal(fs.readFileSync(file, 'utf8'), `${value}\n`);
    const request = (await app.fileRequests()).pop();
    assert.equal(request.mode, 'save');
    assert.match(request.path, /\/viewer\.txt$/);
  });

  await t.test('run the test consumer and see a new message arrive', async () => {
    await app.click('.right-tabs label[for=right-third]');
    // In the page's group (zelquarin) the test consumer would start where the viewer's marks
    // are and show the old message first: a group of its own starts at the newest.
    await js("document.getElementById('debug-consumer-groupid').value = arguments[0];", `e2e-${run}`);
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '已启动');
    await js("document.getElementById('debug-producer-value').value = 'a live message of some length';");
    // The group takes a moment to get its partition: send until a message arrives.
    for (let i = 0; i < 30 && (await rows('consumer-data')).length === 0; ++i) {
      await app.click('#debug-producer');
      await new Promise((r) => setTimeout(r, 1000));
    }
    const [row] = await rows('consumer-data');
    assert.equal(row[2], 'a live message ...');
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '启动');
  });

  await t.test('write a batch from text and from a file', async () => {
    await app.click('.right-tabs label[for=right-forth]');
    await js("document.getElementById('batch-plaintext').value = 'one\\ntwo\\nthree';");
    await app.click('#batch-start-btn');
    await app.acknowledge(/数据写入完成/);
    await app.waitFor(() => js("return !document.getElementById('batch-start-btn').disabled"));
    assert.equal(await js("return document.getElementById('batch-plaintext').value"), '');

    const file = path.join(app.dir, 'lines.txt');
    fs.writeFileSync(file, Array.from({ length: 12000 }, (_, i) => `line ${i}`).join('\n'));
    await app.click('#batch-switch .option[value="2"]');
    assert.equal(await js("return document.getElementById('batch-file-select').hidden"), false);
    await app.answerFiles(file);
    await app.click('#batch-file-select .openfile');
    await app.waitFor(async () => (await js("return document.getElementById('batch-file').value")) === file);
    await app.click('#batch-start-btn');
    await app.acknowledge(/文件导入完成/);
    assert.deepEqual(await js("const b = document.getElementById('batch-loading'); return [b.value, b.max]"), [12000, 12000]);
    assert.equal(await js("return document.getElementById('batch-file').value"), '');
    await shoot('panel-import');
    // Three text lines, the file's lines and the test messages before them.
    await app.click('.right-tabs label[for=right-first]');
    await app.click('#refresh-partition');
    await app.waitFor(async () => Number((await rows('partitions'))[0][3]) >= 12005, 20000, 'the new offsets');
  });

  await t.test('export and import the configuration', async () => {
    const backup = path.join(app.dir, 'backup.ini');
    await app.answerFiles(backup);
    await app.click('#output-config');
    await app.acknowledge(/导出完成/);
    assert.match(fs.readFileSync(backup, 'utf8'), new RegExp(key));
    const request = (await app.fileRequests()).pop();
    assert.deepEqual([request.ext, request.caption], ['ini', '请选择保存位置']);
    assert.match(request.path, /\/Zelquarin_config_bak$/);
    await app.answerFiles(backup);
    await app.click('#input-config');
    await app.acknowledge(/导入完成,请重新启动软件/);
  });

  await t.test('edit and delete the connection', async () => {
    await app.contextMenu('#connect-list li', 'context-edit-connect');
    const fields = await app.dialogFields(['name', 'addr', 'version', 'label']);
    assert.deepEqual(fields, { name, addr: brokers, version: 'V2.6.0.0', label: '测试环境' });
    await app.fillDialog({ label: '生产环境' });
    await app.waitFor(async () => (await app.text('#connect-list li p')) === '生产环境');
    assert.equal(await js("return document.querySelector('#connect-list li .ico_left').classList.contains('connected')"), true);
    assert.equal(await app.text('#connect-name'), name);

    await app.contextMenu('#connect-list li', 'context-delete-connect');
    let dialog = await app.dialog();
    assert.equal(dialog.caption, '删除');
    await dialog.press('cancel');
    assert.equal(await js("return document.querySelectorAll('#connect-list li').length"), 1);
    await app.contextMenu('#connect-list li', 'context-delete-connect');
    dialog = await app.dialog();
    await dialog.press('ok');
    await app.waitFor(async () => (await js("return document.querySelectorAll('#connect-list li').length")) === 0);
    assert.doesNotMatch(app.file('config.ini'), new RegExp(key));
    // Nothing that came from outside ran as script.
    assert.equal(await js('return window.zqRan === undefined'), true);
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
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const topic = `e2e-shared-${Date.now().toString(36)}`;
  const produce = (value) => execFileSync('kcat', ['-b', brokers, '-t', topic, '-P'], { input: `${value}\n` });
  const consumerValues = () => js(`return Array.from(document.querySelectorAll('#consumer-data tbody tr'))
    .map((r) => r.cells[2].textContent)`);
  produce('first');  // makes the topic, with one partition

  await app.click('#connect-list li[opt="shared"]');
  await app.waitFor(async () => (await js(`return document.querySelector('#topics li[opt="${topic}"]') !== null`)), 20000, 'the topic list');
  await app.click(`#topics li[opt="${topic}"]`);
  assert.equal(await js("return document.getElementById('debug-consumer-groupid').value"), 'zelquarin');

  for (let i = 0; i < 10; ++i) {
    await app.click('.right-tabs label[for=right-second]');
    await app.click('#load-viewer-data');
    await app.waitFor(async () => (await app.text('#load-viewer-data')) === '启动', 20000, `viewer run ${i} to end`);
    await app.click('.right-tabs label[for=right-third]');
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '已启动');
    const live = `live-${i}`;
    produce(live);
    await app.waitFor(async () => (await consumerValues()).includes(live), 30000, `${live} in the test consumer`);
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '启动');
  }
});
