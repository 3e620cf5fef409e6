'use strict';
// What a cluster may send the window, on the real broker: markup in its error texts and in group
// names is shown as text and never runs; a 10 MB message is viewed without freezing the window;
// a value the program's producer cannot send is refused with the client's reason.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;
const BIG = 10 * 1024 * 1024;

test('what the cluster sends is shown as text', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const run = Date.now().toString(36);
  const topic = `e2e-hostile-${run}`;
  // A 10 MB message written by another producer (the broker takes up to 16 MB).
  const bigFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zq-big-')), 'big.bin');
  fs.writeFileSync(bigFile, 'v'.repeat(BIG));
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P', '-X', 'message.max.bytes=16000000', bigFile]);
  fs.rmSync(path.dirname(bigFile), { recursive: true });

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.hostile]\r\nName    = hostile\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  const ran = () => page.js('return window.zqRan === undefined ? null : window.zqRan');

  await page.openConnection();
  const id = await page.connectionKey();

  await t.test("the cluster's error text holding markup", async () => {
    const name = '<img src=x onerror=window.zqRan=1><b>bold</b>';
    await page.click('createTopic');
    await page.fillDialog({ 'topic-name': name });
    // The message comes over the dialog, which stays.
    await app.waitFor(async () => (await page.openDialogs({ open: true })) === 2, 20000, 'the error');
    const error = await page.dialog();
    // The broker quotes the name it refused.
    assert.ok(error.text.includes(`'${name}'`), error.text);
    assert.equal(await page.markupElements(), 0);
    await app.screenshot('hostile-error-text');
    await error.press('ok');
    await page.fillDialog({}, 'cancel');
    assert.equal(await ran(), null);
  });

  await t.test('a group name holding markup', async () => {
    const group = `<b>g</b><img src=x onerror=window.zqRan=2>${run}`;
    await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
    await page.openTopic(topic);
    await page.openTab('debug');
    await page.setValue('consumerGroup', group);
    await page.click('consumer');
    await page.waitText('consumer', '已启动');
    // The list as opening the connection fills it, now that the group exists.
    await app.waitFor(async () => {
      await app.call('Zq.cluster.loadGroups', id);
      return (await page.texts('groups')).some((text) => text.includes(group));
    }, 20000, 'the group in the list');
    assert.equal(await page.markupElements(), 0);
    assert.equal(await ran(), null);
    await page.click('consumer');
    await page.waitText('consumer', '启动');
  });

  await t.test('a 10 MB message in the viewer', async () => {
    await page.openTab('data');
    await page.click('viewerStart');
    await page.waitRows('viewer', 1, 30000, 'the viewer row');
    await page.waitText('viewerStart', '启动', 20000, 'the viewer to end');
    const started = Date.now();
    await page.click('viewerRowCell');
    await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
    const shown = await page.bubbleValue();
    t.diagnostic(`bubble for a 10 MB value shown in ${Date.now() - started} ms`);
    assert.ok(shown.startsWith('v'.repeat(1000)));
    assert.ok(shown.endsWith(`共${BIG}个字符）`), shown.slice(-80));
    await page.closeBubble();
    // The window still answers at once.
    await page.openTab('partitions');
  });

  await t.test('a value the producer cannot send', async () => {
    await page.openTab('debug');
    await page.setValue('producerValue', 'p'.repeat(BIG));
    await page.click('produce');
    await page.acknowledge(/Message size too large/);
    assert.equal(await ran(), null);
  });
});
