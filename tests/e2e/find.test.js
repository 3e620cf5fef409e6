'use strict';
// Searches in the data panel, on the real window and the real broker, in Chinese and in English:
// the row of where a search starts and stops, its rows and columns, its honest end and 继续, the
// key look-up, the JSON lines export, and what the row refuses before anything is read. The row
// left as it first shows still runs the message viewer.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./app');
const { LANGUAGES, texts, configIn } = require('./texts');

const brokers = process.env.ZQ_TEST_BROKERS;
const COUNT = 60;

// A text of the catalogue as a pattern: the parameters given are filled in, the others match
// anything; `whole` false lets more follow it.
function pattern(say, key, params = {}, whole = true) {
  const parts = say.t(key, params).split(/\{\w+\}/).map((part) => part.replace(/[.*+?^$()|[\]\\{}]/g, '\\$&'));
  return new RegExp(`^${parts.join('.+?')}${whole ? '$' : ''}`);
}

for (const language of LANGUAGES) {
  const say = texts(language);
  test(`searches in the data panel (${language})`, { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
    const run = Date.now().toString(36);
    const topic = `e2e-find-${language}-${run}`;
    const other = `e2e-find-other-${language}-${run}`;
    execFileSync(path.join(__dirname, '../../build/release/tools_bench'), ['create', brokers, topic, '3'], { stdio: 'ignore' });
    execFileSync(path.join(__dirname, '../../build/release/tools_bench'), ['create', brokers, other, '1'], { stdio: 'ignore' });
    const lines = Array.from({ length: COUNT }, (_, i) => `k-${i}\t{"n":${i},"text":"value-${i}"}`).join('\n');
    execFileSync('kcat', ['-b', brokers, '-t', topic, '-P', '-K', '\t'], { input: `${lines}\n` });
    // A topic of millions, for 停止 (in the first language only).
    const big = `e2e-find-big-${run}`;
    const total = 3000000;
    if (language === LANGUAGES[0]) {
      execFileSync(path.join(__dirname, '../../build/release/tools_bench'), ['create', brokers, big, '1'], { stdio: 'ignore' });
      execFileSync('kcat', ['-b', brokers, '-t', big, '-P', '-X', 'linger.ms=50'], { input: 'x\n'.repeat(total) });
    }

    const app = await App.start({
      config: `${configIn(language)}[connect.find]\r\nName    = find\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
    });
    t.after(() => app.stop());
    const { page } = app;
    const shoot = (label) => app.screenshotsInBothSkins(`${say.screenshotPrefix}${label}`);
    const line = () => page.text('findLine');
    const ended = () => app.waitFor(async () => (await page.text('viewerStart')) === say.t('tool.start'), 30000, 'the search to end');
    const search = async (fields, conditions = '') => {
      for (const [name, value] of Object.entries(fields)) await page.setFindField(name, value);
      await page.setValue('viewerConditions', conditions);
      await page.click('viewerStart');
      await ended();
    };
    const reset = { start: 'newest', count: '50', end: 'newest', partitions: '', limit: '999' };

    await page.openConnection();
    await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
    await page.openTopic(topic);
    await page.openTab('data');

    await t.test('the row as it first shows runs the message viewer', async () => {
      assert.deepEqual(await page.findFields(), {
        'find-start': 'newest', 'find-count': '50', 'find-partition': '', 'find-offset': '', 'find-time': '',
        'find-group': '', 'find-end': 'newest', 'find-end-time': '', 'find-end-offset': '', 'find-end-count': '',
        'find-partitions': '', 'find-limit': '999', 'find-format': 'values',
      });
      await page.click('viewerStart');
      await page.waitRows('viewer', COUNT, 30000, 'the viewer rows');
      await app.waitFor(async () => (await page.text('viewerStart')) === say.t('tool.start'), 30000, 'the viewer to end');
      assert.equal(await page.hidden('findList'), true);
    });

    await t.test('from the oldest, up to the match limit, then on with 继续', async () => {
      await search({ start: 'oldest', limit: '5' }, 're:value-\\d+');
      assert.equal(await page.hidden('findList'), false);
      await page.waitRows('find', 5);
      assert.match(await line(), pattern(say, 'find.ended.limit', { matches: 5 }));
      assert.equal(await page.hidden('findContinue'), false);
      await shoot('panel-find-stopped');
      await page.click('findContinue');
      await ended();
      await page.waitRows('find', 10);
      assert.match(await line(), pattern(say, 'find.ended.limit', { matches: 10 }));
    });

    await t.test('the whole topic: every column, sorted by a heading, the bubble', async () => {
      await search({ start: 'oldest', limit: '999' }, 're:value-\\d+');
      await page.waitRows('find', COUNT);
      assert.equal(await line(), say.t('find.ended.complete', { read: COUNT, matches: COUNT }));
      assert.equal(await page.hidden('findContinue'), true);
      const rows = await page.rows('find');
      const byKey = new Map(rows.map((row) => [row[3], row]));
      const row = byKey.get('k-7');
      assert.match(row[2], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
      assert.deepEqual(row.slice(4), ['24', '0', '{"n":7,"text":"value-7"}']);

      await page.click('findHeading', 'key');
      const keys = (await page.rows('find')).map((r) => r[3]);
      assert.deepEqual(keys, [...keys].sort());
      await page.click('findHeading', 'key');
      assert.deepEqual((await page.rows('find')).map((r) => r[3]), [...keys].reverse());
      await page.click('findHeading', 'offset');
      const offsets = (await page.rows('find')).map((r) => Number(r[1]));
      assert.deepEqual(offsets, [...offsets].sort((a, b) => a - b));

      await page.click('findDetail');
      await app.waitFor(async () => (await page.text('findRanges')).split('\n').length === 3, 10000, 'the partitions');
      await page.click('findRowCell');
      await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
      assert.match(await page.bubbleValue(), /^\{\n {2}"n": \d+,\n {2}"text": "value-\d+"\n\}$/);
      await shoot('panel-find');
      await page.closeBubble();
    });

    await t.test('a key look-up reads the key\'s partitions and exports JSON lines', async () => {
      await search({ start: 'oldest' }, 'key=k-7');
      await page.waitRows('find', 1);
      const [row] = await page.rows('find');
      assert.equal(row[3], 'k-7');
      const said = await line();
      assert.match(said, pattern(say, 'find.ended.complete', { matches: 1 }, false));
      assert.ok(said.includes(say.start('find.keyPartition')) || said.includes(say.start('find.keyPartitions')), said);

      await page.setFindField('format', 'jsonl');
      const file = path.join(app.dir, 'found.jsonl');
      await app.answerFiles(file);
      await page.click('viewerOutput');
      const dialog = await page.dialog();
      assert.equal(dialog.text, say.t('config.file.exported'));
      await dialog.press('ok');
      const written = fs.readFileSync(file, 'utf8').trim().split('\n').map((text) => JSON.parse(text));
      assert.equal(written.length, 1);
      assert.deepEqual([written[0].partition, written[0].offset, written[0].key, written[0].value],
        [Number(row[0]), Number(row[1]), 'k-7', '{"n":7,"text":"value-7"}']);
      assert.match(written[0].timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$/);
      const request = (await app.fileRequests()).pop();
      assert.equal(request.ext, 'jsonl');
    });

    await t.test('an offset past the newest is moved to it, and the end says so', async () => {
      await search({ start: 'offset', partition: '0', offset: '999999' }, '');
      await page.waitRows('find', 0);
      assert.ok((await line()).includes(say.t('find.clamped', { partitions: '0' })), await line());
    });

    await t.test('the row refuses what cannot be searched for, before anything is read', async () => {
      const cases = [
        [{ start: 'time', time: '2026-02-30 10:00' }, 'find.error.time', { text: '2026-02-30 10:00' }],
        [{ start: 'time', time: 'yesterday' }, 'find.error.time', { text: 'yesterday' }],
        [{ start: 'time', time: '2026-12-17 14:00', end: 'time', endTime: '2026-12-17 13:00' }, 'find.error.order', {}],
        [{ start: 'oldest', end: 'newest', limit: '100001' }, 'find.error.limit', { text: '100001', max: language === 'en' ? '100,000' : '100000' }],
        [{ start: 'oldest', limit: '999', partitions: '0,x' }, 'find.error.partitions', { text: '0,x' }],
        [{ start: 'offset', partition: '', offset: '1', partitions: '' }, 'find.error.partition', { text: '' }],
      ];
      for (const [fields, key, params] of cases) {
        const before = await line();
        await page.setFindField('end', 'newest');
        for (const [name, value] of Object.entries(fields)) await page.setFindField(name, value);
        await page.click('viewerStart');
        const dialog = await page.dialog();
        assert.deepEqual([dialog.caption, dialog.text], [say.t('dialog.error'), say.t(key, params)]);
        await dialog.press('ok');
        assert.equal(await line(), before, `nothing ran for ${key}`);
      }
    });

    await t.test('a pattern that does not compile is refused before anything is read', async () => {
      await page.setFindField('start', 'oldest');
      await page.setValue('viewerConditions', 're:(unclosed');
      await page.click('viewerStart');
      const dialog = await page.dialog();
      assert.equal(dialog.caption, say.t('dialog.error'));
      assert.ok(dialog.text.includes('(unclosed'), dialog.text);
      await dialog.press('ok');
      await ended();
      assert.equal(await line(), say.t('find.refused'));
    });

    await t.test('each topic keeps its row for the run', async () => {
      await search({ ...reset, start: 'oldest', limit: '20' }, 'value');
      await page.openTopic(other);
      await app.waitFor(async () => (await page.value('findField', 'start')) === 'newest', 10000, 'the other topic\'s row');
      assert.equal(await page.value('findField', 'limit'), '999');
      assert.equal(await page.hidden('findList'), true);
      await page.openTopic(topic);
      await app.waitFor(async () => (await page.value('findField', 'start')) === 'oldest', 10000, 'the row kept');
      assert.equal(await page.value('findField', 'limit'), '20');
    });

    // Once, in the first language: a topic of millions read to the end is what 停止 is for.
    await t.test('停止 ends a long search soon, and 继续 reads on to the end', { skip: language !== LANGUAGES[0] && 'once is enough' }, async (st) => {
      await page.openTopic(big);
      await page.setFindField('start', 'oldest');
      await page.setValue('viewerConditions', 'no such text');
      // When the click came and when the end was shown, by the page's clock.
      await page.js(`const end = Zq.find.end;
        Zq.find.end = function (state) { window.zqEnded = performance.now(); return end.call(this, state); };
        document.getElementById('load-viewer-data').addEventListener('click', () => { window.zqClicked = performance.now(); }, true);`);
      await page.click('viewerStart');
      // Stopped while it reads: once the bar has moved.
      await app.waitFor(async () => (await page.property('viewerProgress', 'value')) > 0, 20000, 'the first progress', 20);
      // An export asked for meanwhile waits for the end, and says so.
      await page.click('viewerOutput');
      await app.waitFor(async () => (await line()).endsWith(say.t('find.exportWaits')), 5000, 'the export to wait', 20);
      await page.click('viewerStart');
      await ended();
      await page.acknowledge(say.t('viewer.export.empty'));
      const stopMs = await page.js('return window.zqEnded - window.zqClicked');
      st.diagnostic(`stop, from the click to the end shown: ${stopMs.toFixed(0)} ms (target <= 300 ms)`);
      console.log(`# speed: a search of ${total} messages stopped, from the click to the end shown: ${stopMs.toFixed(0)} ms`);
      assert.match(await line(), pattern(say, 'find.ended.stopped', { matches: 0 }));
      assert.equal(await page.hidden('findContinue'), false);
      await shoot('panel-find-stopped');
      await page.click('findContinue');
      await ended();
      assert.equal(await line(), say.t('find.ended.complete', { read: total, matches: 0 }));
    });
  });
}
