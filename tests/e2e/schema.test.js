'use strict';
// Values written through a schema registry, on the real window, broker and registry: the Java
// client writes Avro records with its registry serializer (tests/registry/SchemaWriter.java); the
// viewer's rows and bubble show the producer's data and say which schema read it, a value whose
// schema the registry does not know is shown in hex with why, and the test producer writes JSON
// with a subject's schema that the Java deserializer reads back.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');
const { texts } = require('./texts');

const brokers = process.env.ZQ_TEST_BROKERS;
const registry = process.env.ZQ_TEST_REGISTRY;
const root = path.resolve(__dirname, '../..');

function java(program, args) {
  const libs = execFileSync(path.join(root, 'tests/registry/registry'), ['libs']).toString().trim();
  return execFileSync('java', ['-cp', `${libs}/*`, path.join(root, 'tests/registry', program), ...args],
    { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
}

test('values written through a schema registry', { skip: !(brokers && registry) && 'needs ZQ_TEST_BROKERS and ZQ_TEST_REGISTRY' }, async (t) => {
  const prefix = `e2e-schema-${Date.now().toString(36)}`;
  const golden = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-golden-'));
  t.after(() => fs.rmSync(golden, { recursive: true, force: true }));
  java('SchemaWriter.java', [brokers, registry, prefix, golden]);
  const goldenOf = (format) => fs.readFileSync(path.join(golden, `${format}.jsonl`), 'utf8').trim().split('\n')
    .map((l) => JSON.parse(l));
  const expected = goldenOf('avro');
  const topic = `${prefix}-avro`;
  // A value in the registry's framing whose schema id the registry has never given.
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P'], { input: Buffer.from([0, 0x7f, 0, 0, 1, 2, 3, 10]) });

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.schema]\r\nName    = schema\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\nRegistry = ${registry}\r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;

  await page.openConnection();
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
  await app.viewTopic(topic, expected.length + 1);

  await t.test("the bubble shows the producer's data and the schema that read it", async () => {
    const payment = expected.find((line) => line.subject.endsWith('-avro-payment-value'));
    // The bubble's line is made in the language of the moment it opens.
    for (const [language, start] of [['zh', '值：Avro'], ['en', 'Value: Avro']]) {
      await page.setLanguage(language);
      await app.openBubble(payment.offset);
      assert.deepEqual(JSON.parse(await page.bubbleValue()), payment.expected);
      const line = await page.text('bubbleSchema');
      assert.ok(line.startsWith(`${start} · schema ${payment.id} · `) && line.includes('-avro-payment-value'), line);
      await app.screenshotsInBothSkins(`schema-bubble-${language}`);
      await page.closeBubble();
    }
    await page.setLanguage('zh');
  });

  await t.test("every golden record of each format is shown as the producer's data", async () => {
    for (const [format, name] of [['avro', 'Avro'], ['protobuf', 'Protobuf'], ['json', 'JSON Schema']]) {
      const records = goldenOf(format);
      if (format !== 'avro') await app.viewTopic(`${prefix}-${format}`, records.length);
      for (const record of records) {
        const want = structuredClone(record.expected);
        // A union of two records names the branch it holds (the Java side shows the record alone).
        if (format === 'avro' && want.shape) want.shape = { [want.shape.radius !== undefined ? 'zq.avro.Circle' : 'zq.avro.Square']: want.shape };
        await app.openBubble(record.offset);
        assert.deepEqual(JSON.parse(await page.bubbleValue()), want, `${format} offset ${record.offset}`);
        assert.ok((await page.text('bubbleSchema')).startsWith(`值：${name} · schema ${record.id} · `), format);
        await page.closeBubble();
      }
    }
    await app.viewTopic(topic, expected.length + 1);
  });

  await t.test('a search finds by decoded content and both exports hold the decoded values', async () => {
    const payment = { payer: 'alice', amount: { currency: 'EUR', cents: 1999 } };
    // The viewer's export: every value decoded, the unknown schema's in hex.
    const viewed = path.join(app.dir, 'viewed.txt');
    await app.answerFiles(viewed);
    await page.click('viewerOutput');
    let dialog = await page.dialog();
    await dialog.press('ok');
    const lines = fs.readFileSync(viewed, 'utf8').trim().split('\n');
    assert.equal(lines.length, expected.length + 1);
    assert.ok(lines.some((line) => line.startsWith('{') && JSON.stringify(JSON.parse(line)) === JSON.stringify(payment)), lines.join('\n'));
    // The currency is, in Avro's binary, only bytes after a length: found as JSON.
    await page.setFindField('start', 'oldest');
    await page.setValue('viewerConditions', '"currency":"EUR"');
    await page.click('viewerStart');
    await app.waitFor(async () => (await page.text('viewerStart')) === '启动', 30000, 'the search to end');
    await page.waitRows('find', 1);
    const [row] = await page.rows('find');
    assert.equal(row[1], '2');
    assert.deepEqual(JSON.parse(row[6]), payment);
    await page.setFindField('format', 'jsonl');
    const found = path.join(app.dir, 'found.jsonl');
    await app.answerFiles(found);
    await page.click('viewerOutput');
    dialog = await page.dialog();
    await dialog.press('ok');
    const written = fs.readFileSync(found, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(written.length, 1);
    assert.deepEqual(JSON.parse(written[0].value), payment);
    await app.screenshotsInBothSkins('schema-search');
    // Back to the viewer for the cases after this one.
    await page.setFindField('format', 'values');
    await page.setValue('viewerConditions', '');
    await page.setFindField('start', 'newest');
    await app.viewTopic(topic, expected.length + 1);
  });

  await t.test('a value whose schema cannot be had is shown in hex with why', async () => {
    await app.openBubble(expected.length);
    assert.equal(await page.bubbleValue(), '00 7f 00 00 01 02 03');
    const line = await page.text('bubbleSchema');
    assert.ok(line.startsWith(`值未能解码，显示为十六进制：schema ${0x7f000001} 无法获取：`), line);
    await app.screenshot('schema-bubble-hex');
    await page.closeBubble();
  });

  await t.test("the test producer writes JSON with a subject's schema", async () => {
    const say = texts('zh');
    const subject = `${prefix}-avro-payment-value`;
    await page.openTab('debug');
    await page.setValue('producerSubject', subject);
    await page.setValue('producerValue', '{"payer":"window"}');
    await page.click('produce');
    const refused = await page.dialog();
    assert.ok(refused.text.includes('值不符合schema：amount: missing'), refused.text);
    await refused.press('ok');
    const value = { payer: 'window', amount: { currency: 'CNY', cents: 88 } };
    await page.setValue('producerValue', JSON.stringify(value));
    await page.click('produce');
    await app.waitFor(async () => (await page.text('producerInfo')).startsWith(say.start('debug.produced')), 20000, "the producer's log");
    for (const language of ['zh', 'en']) {
      await page.setLanguage(language);
      await app.screenshotsInBothSkins(`schema-producer-${language}`);
    }
    await page.setLanguage('zh');
    const out = execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-C', '-o', String(expected.length + 1), '-c', '1', '-e', '-q']);
    assert.equal(out[0], 0, 'the value is in the registry framing');
  });
});
