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
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const ran = () => js('return window.zqRan === undefined ? null : window.zqRan');
  // Elements that markup from outside would have made, in the page and in every dialog's frame.
  const madeElements = () => js(`const docs = [document, ...Array.from(document.querySelectorAll('dialog iframe'))
      .map((f) => f.contentDocument).filter(Boolean)];
    return docs.reduce((n, d) => n + d.querySelectorAll('#groups img, #groups b, #text img, #text b').length, 0);`);

  await app.click('#connect-list li');
  await app.waitFor(() => js("return document.querySelector('#connect-list li').classList.contains('current')"), 20000, 'the open connection');
  const id = await js("return document.querySelector('#connect-list li').getAttribute('opt')");

  await t.test("the cluster's error text holding markup", async () => {
    const name = '<img src=x onerror=window.zqRan=1><b>bold</b>';
    await app.click('#create-topic');
    await app.fillDialog({ 'topic-name': name });
    // The message comes over the dialog, which stays.
    await app.waitFor(async () => (await js("return document.querySelectorAll('dialog.popup-dialog[open]').length")) === 2, 20000, 'the error');
    const error = await app.dialog();
    // The broker quotes the name it refused.
    assert.ok(error.text.includes(`'${name}'`), error.text);
    assert.equal(await madeElements(), 0);
    await app.screenshot('hostile-error-text');
    await error.press('ok');
    await app.fillDialog({}, 'cancel');
    assert.equal(await ran(), null);
  });

  await t.test('a group name holding markup', async () => {
    const group = `<b>g</b><img src=x onerror=window.zqRan=2>${run}`;
    await app.waitFor(async () => (await js(`return !!document.querySelector('#topics li[opt="${topic}"]')`)), 20000, 'the topic');
    await app.click(`#topics li[opt="${topic}"]`);
    await app.click('.right-tabs label[for=right-third]');
    await js("document.getElementById('debug-consumer-groupid').value = arguments[0];", group);
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '已启动');
    // The list as opening the connection fills it, now that the group exists.
    await app.waitFor(async () => {
      await js('return Zq.cluster.loadGroups(arguments[0])', id);
      return (await js("return Array.from(document.querySelectorAll('#groups li')).map((li) => li.textContent)")).some((text) => text.includes(group));
    }, 20000, 'the group in the list');
    assert.equal(await madeElements(), 0);
    assert.equal(await ran(), null);
    await app.click('#debug-consumer');
    await app.waitFor(async () => (await app.text('#debug-consumer')) === '启动');
  });

  await t.test('a 10 MB message in the viewer', async () => {
    await app.click('.right-tabs label[for=right-second]');
    await app.click('#load-viewer-data');
    await app.waitFor(async () => (await js("return document.querySelectorAll('#data-list tbody tr').length")) === 1, 30000, 'the viewer row');
    await app.waitFor(async () => (await app.text('#load-viewer-data')) === '启动', 20000, 'the viewer to end');
    const started = Date.now();
    await app.click('#data-list tbody tr td');
    await app.waitFor(() => js("return !document.getElementById('bubble').hidden"));
    const shown = await js("return document.getElementById('bubble-plaintext').value");
    t.diagnostic(`bubble for a 10 MB value shown in ${Date.now() - started} ms`);
    assert.ok(shown.startsWith('v'.repeat(1000)));
    assert.ok(shown.endsWith(`共${BIG}个字符）`), shown.slice(-80));
    await js("document.getElementById('bubble').bubble.close()");
    // The window still answers at once.
    await app.click('.right-tabs label[for=right-first]');
  });

  await t.test('a value the producer cannot send', async () => {
    await app.click('.right-tabs label[for=right-third]');
    await js("document.getElementById('debug-producer-value').value = 'p'.repeat(arguments[0]);", BIG);
    await app.click('#debug-producer');
    await app.acknowledge(/Message size too large/);
    assert.equal(await ran(), null);
  });
});
