'use strict';
// A topic's settings panel and the filter boxes of the lists, on the real window and the real
// broker.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;
const repo = path.resolve(__dirname, '../..');

test('a topic\'s settings and the filtered lists', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const run = Date.now().toString(36);
  const topic = `e2e-cfg-${run}`;
  const other = `e2e-plain-${run}`;
  const groups = [`<b>grp</b>-${run}`, `plain-${run}`];
  execFileSync(path.join(repo, 'tests/kafka/create-topic'), [brokers, topic, 'retention.ms=12345'], { stdio: 'inherit' });
  execFileSync('kcat', ['-b', brokers, '-t', other, '-P'], { input: 'x\n' });  // makes the topic
  // Each group reads the topic to its end and commits, so the cluster lists it.
  for (const group of groups) {
    execFileSync('kcat', ['-b', brokers, '-G', group, '-o', 'beginning', '-e', '-q', other], { stdio: 'ignore' });
  }

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.settings]\r\nName    = settings\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  const shoot = async (label) => {
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`${label}-${skin}`);
    }
    await page.showSkin('light');
  };
  const setting = async (name) => (await page.rows('config')).find((cells) => cells[0] === name);

  await page.clickConnection('settings');
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic list');

  await t.test('the filter narrows the Topics list and a filtered topic opens', async () => {
    await page.typeFilter('topics', run.toUpperCase());
    assert.deepEqual(await page.shownNames('topics'), [topic, other]);
    await page.typeFilter('topics', '-nothing');
    assert.deepEqual(await page.shownNames('topics'), []);
    await page.clearFilter('topics');
    await page.typeFilter('topics', `CFG-${run}`);
    assert.deepEqual(await page.shownNames('topics'), [topic]);
    await shoot('list-filtered');
    await page.openTopic(topic);
    await page.waitText('topicName', topic);
    await page.waitRows('partitions', 1, 20000, 'the partitions table');
  });

  await t.test('the settings tab shows the value set on the topic and the defaults', async () => {
    await page.openTab('config');
    await app.waitFor(async () => (await setting('retention.ms')) !== undefined, 20000, 'the settings table');
    assert.deepEqual(await setting('retention.ms'), ['retention.ms', '12345 12秒 345毫秒', 'topic动态配置', '否', '否', '否']);
    assert.deepEqual(await setting('cleanup.policy'), ['cleanup.policy', 'delete', '默认值', '是', '否', '否']);
    await shoot('panel-config');
  });

  await t.test('the settings follow the topic opened while the tab is shown', async () => {
    await page.clearFilter('topics');
    await page.typeFilter('topics', other);
    await page.openTopic(other);
    await app.waitFor(async () => {
      const row = await setting('retention.ms');
      return row !== undefined && row[2] === '默认值';
    }, 20000, 'the other topic\'s settings');
    assert.equal((await setting('retention.ms'))[1], '604800000 7天');
    await page.click('refreshConfig');
    await app.waitFor(async () => (await setting('retention.ms')) !== undefined, 20000, 'the refreshed settings');
    await page.clearFilter('topics');
  });

  await t.test('the filter narrows the Groups list; a name with markup matches as text', async () => {
    await page.openTab('groups');
    // The groups were listed when the connection opened.
    for (const group of groups) assert.ok((await page.shownNames('groups')).includes(group), group);
    await page.typeFilter('groups', `<B>GRP</B>-${run}`);
    assert.deepEqual(await page.shownNames('groups'), [groups[0]]);
    assert.equal(await page.markupElements(), 0);
    await page.clearFilter('groups');
    await page.typeFilter('groups', run);
    assert.deepEqual((await page.shownNames('groups')).sort(), [...groups].sort());
    await page.clearFilter('groups');
    assert.ok(((await page.shownNames('groups')).length) >= groups.length);
  });
});
