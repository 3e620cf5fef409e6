'use strict';
// Message headers on the real window and the real broker: the bubble lists a message's headers
// as text (markup never runs, a null value is marked apart from an empty one), a header
// condition selects the rows, and the test producer's headers field reaches the topic.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;
const NULL_MARK = '（无值 null）';

// The headers kcat reads from one message: [name, value, ...], a null value as null.
function kcatHeaders(topic, offset) {
  const out = execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-C', '-J', '-o', String(offset),
    '-c', '1', '-e', '-q']).toString();
  return JSON.parse(out.trim()).headers ?? [];
}

test('message headers', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const run = Date.now().toString(36);
  const topic = `e2e-headers-${run}`;
  const markupName = '<b>x</b>';
  const markupValue = '<img src=x onerror=window.zqRan=1>&amp;';
  // Offset 0 without headers, offset 1 with them (kcat's -H without "=" sends a null value).
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P'], { input: 'plain\n' });
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P', '-H', 'k=1', '-H', 'k=2',
    '-H', 'novalue', '-H', 'empty=', '-H', `${markupName}=${markupValue}`], { input: 'with headers\n' });

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.headers]\r\nName    = headers\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  const ran = () => page.js('return window.zqRan === undefined ? null : window.zqRan');

  await page.openConnection();
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
  await app.viewTopic(topic, 2);

  await t.test("the bubble lists a message's headers as text", async () => {
    await app.openBubble(1);
    assert.equal(await page.bubbleValue(), 'with headers');
    assert.equal(await page.hidden('bubbleHeaders'), false);
    assert.equal(await page.text('bubbleHeadersTitle'), '消息头（5个）');
    assert.deepEqual(await page.bubbleHeaders(), [
      { name: 'k', value: '1', isNull: false },
      { name: 'k', value: '2', isNull: false },
      { name: 'novalue', value: NULL_MARK, isNull: true },
      { name: 'empty', value: '', isNull: false },
      { name: markupName, value: markupValue, isNull: false },
    ]);
    assert.equal(await page.markupElements(), 0);
    assert.equal(await ran(), null);
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`headers-bubble-${skin}`);
    }
    await page.showSkin('light');
    await page.closeBubble();
  });

  await t.test('a message without headers shows none', async () => {
    await app.openBubble(0);
    assert.equal(await page.bubbleValue(), 'plain');
    assert.equal(await page.hidden('bubbleHeaders'), true);
    await page.closeBubble();
  });

  await t.test('a header condition selects the rows', async () => {
    assert.match(await page.attribute('viewerConditions', 'title'), /header:名称=文字/);
    await page.setValue('viewerConditions', 'header:K=2');
    await page.click('viewerStart');
    // The run clears the rows, shows the one that passes and ends by itself.
    await app.waitFor(async () => (await page.rows('viewer')).length === 1
      && (await page.text('viewerStart')) === '启动'
      && (await page.viewerRowCells('0', '1')) !== null, 30000, 'the one row with k=2');
    await page.setValue('viewerConditions', '');
  });

  await t.test('the test producer sends the headers field', async () => {
    await page.openTab('debug');
    await page.setValue('producerKey', 'k');
    await page.setValue('producerValue', 'from the producer');
    await page.setValue('producerHeaders', 'a=1\na=2\n\n<i>=</i>=x\nempty=');
    await page.click('produce');
    await app.waitFor(async () => (await page.text('producerInfo')) === '生产成功.Partition=0;Offset=2',
      20000, "the producer's log");
    assert.deepEqual(kcatHeaders(topic, 2), ['a', '1', 'a', '2', '<i>', '</i>=x', 'empty', '']);

    // A malformed line is named, and nothing is sent.
    await page.setValue('producerHeaders', 'a=1\nno equals sign');
    await page.click('produce');
    await page.acknowledge(/消息头第2行格式不对：缺少“=”/);
    // The empty field sends a message without headers, as before.
    await page.setValue('producerHeaders', '');
    await page.click('produce');
    await app.waitFor(async () => (await page.text('producerInfo')) === '生产成功.Partition=0;Offset=3',
      20000, "the producer's log");
    assert.deepEqual(kcatHeaders(topic, 3), []);
  });
});
