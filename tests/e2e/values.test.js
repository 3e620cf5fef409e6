'use strict';
// Message bytes as another producer wrote them, on the real broker: a value that is not UTF-8, or
// that holds a NUL, reaches the page whole, through the row's callback and through the value the
// row's click asks for. Bytes that are not UTF-8 become U+FFFD; a NUL stays a NUL.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { App } = require('./app');

const brokers = process.env.ZQ_TEST_BROKERS;
const R = '\uFFFD';

// One message each, in this order at offsets 0, 1, 2 of partition 0. Keys and values hold no tab
// (kcat's key separator) and no newline (its message separator).
const messages = [
  {
    what: 'GBK text',
    key: Buffer.from([0x67, 0x62, 0x6b, 0x00, 0xd6]), // "gbk", NUL, half a GBK character
    value: Buffer.from([0xd6, 0xd0, 0xce, 0xc4]), // 中文 in GBK
    pageKey: `gbk\u0000${R}`,
    pageValue: R.repeat(4),
  },
  {
    what: 'binary bytes',
    key: Buffer.from('binary'),
    value: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x1a, 0xff, 0xc3, 0x28, 0xe4, 0xb8]),
    pageKey: 'binary',
    pageValue: `${R}PNG\u0000\u001a${R}${R}(${R}`,
  },
  {
    what: 'a NUL inside UTF-8 text',
    key: Buffer.from('nul'),
    value: Buffer.from('前\u0000后 {"a":1}', 'utf8'),
    pageKey: 'nul',
    pageValue: '前\u0000后 {"a":1}',
  },
];

test('a value reaches the page whole', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const topic = `e2e-values-${Date.now().toString(36)}`;
  const input = Buffer.concat(messages.flatMap((m) => [m.key, Buffer.from('\t'), m.value, Buffer.from('\n')]));
  execFileSync('kcat', ['-b', brokers, '-t', topic, '-p', '0', '-P', '-K', '\t'], { input });

  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.values]\r\nName    = values\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;

  await page.openConnection();
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic');
  await app.viewTopic(topic, messages.length);

  for (const [offset, m] of messages.entries()) {
    await t.test(m.what, async () => {
      const cells = await page.viewerRowCells('0', String(offset));
      assert.ok(cells, `the row of offset ${offset}`);
      assert.equal(await cells[2].getAttribute('textContent'), m.pageKey);

      await cells[0].click();
      await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
      const shown = await page.bubbleValue();
      await page.closeBubble();
      assert.equal(shown, (await app.call('Zq.viewer.bubbleText', m.pageValue)).value);
      // What the page gets when it asks for the value, as the row's click does.
      assert.deepEqual(await app.native('GetViewerData', '0', String(offset)), { value: m.pageValue });
    });
  }
});
