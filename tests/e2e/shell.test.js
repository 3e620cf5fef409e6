'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { App } = require('./app');

test('the real window', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());

  await t.test('has the page title', async () => {
    assert.equal(await app.driver.getTitle(), 'ZELQUARIN V1.3');
  });

  await t.test('answers GetConfig through the bridge', async () => {
    const { value } = await app.native('GetConfig');
    const config = JSON.parse(value);
    assert.deepEqual(config.ConnectList, {});
    assert.equal(config.General.Skin, 'light');
    assert.equal(await app.page.theme(), 'light');
  });

  await t.test('rejects a function that is not registered', async () => {
    const { error } = await app.native('NoSuchFunction');
    assert.match(error, /NoSuchFunction is not a native function/);
  });

  await t.test('gives too few arguments the error reply', async () => {
    const { value } = await app.native('SetSkin');
    assert.equal(value, '<undefined>');
    assert.match(app.file('cache/log.txt'), /SetSkin 需要 1 个参数/);
  });

  await t.test('a page function that a native function calls reaches the page after its answer', async () => {
    // The error path calls errorBox on the UI thread, inside the native function. The answer
    // resumes the caller by a job queued when the answer reaches the page; errorBox notes its
    // call by a job too, so the notes come in the order the page received the two.
    const order = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const order = [];
       const errorBox = window.errorBox;
       const seen = (what) => {
         order.push(what);
         if (order.length === 2) {
           window.errorBox = errorBox;
           done(order);
         }
       };
       window.errorBox = () => Promise.resolve().then(() => seen('errorBox'));
       view.SetSkin().then(() => seen('answer'));`);
    assert.deepEqual(order, ['answer', 'errorBox']);
  });

  await t.test('delivers 1,000 calls of a background task in their order', async () => {
    await app.driver.executeScript('window.zqSeen = []; window.zqRecord = (i) => { window.zqSeen.push(i); };');
    assert.equal(await app.automation('viewCalls', { argument: { name: 'zqRecord', count: 1000 } }), 'started');
    await app.driver.wait(async () => (await app.driver.executeScript('return window.zqSeen.length')) === 1000, 10000);
    const seen = await app.driver.executeScript('return window.zqSeen');
    assert.deepEqual(seen, Array.from({ length: 1000 }, (_, i) => i));
  });

  await t.test('a call of a missing page function is reported and the next calls go on', async () => {
    await app.automation('viewCalls', { argument: { name: 'noSuchPageFunction', count: 1 } });
    await app.driver.executeScript('window.zqSeen = [];');
    await app.automation('viewCalls', { argument: { name: 'zqRecord', count: 3 } });
    await app.driver.wait(async () => (await app.driver.executeScript('return window.zqSeen.length')) === 3, 10000);
    assert.match(app.output(), /SciterCall failed with function: noSuchPageFunction/);
  });

  await t.test('saves a screenshot of the window', async () => {
    await app.screenshot('main-window');
  });

  await t.test('refuses navigation away from the app', async () => {
    // The navigation starts in the task after the script that asks for it; a bridge call sent in
    // the task after that reaches the engine behind the navigation's own question, so its answer
    // comes once the engine has decided. A navigation let go would have run the page's
    // beforeunload by then (or ended the page before the answer).
    const leaving = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.zqLeaving = false;
       window.addEventListener('beforeunload', () => { window.zqLeaving = true; });
       window.location.href = 'https://example.com/';
       setTimeout(() => view.GetConfig().then(() => done(window.zqLeaving)), 0);`);
    assert.equal(leaving, false);
    assert.match(await app.driver.getCurrentUrl(), /^this:\/\/app\/main\.html/);
  });

  await t.test('answers 404 for items outside the archive', async () => {
    const status = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       fetch('this://app/no/such/item.js').then((r) => done(r.status), (e) => done(String(e)));`);
    assert.equal(status, 404);
  });
});

test('closing the window closes the open connections', { skip: !process.env.ZQ_TEST_BROKERS && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  await app.driver.executeScript('window.CB_openConnect = (status, id) => { window.zqOpened = [status, id]; };');
  const { value: id } = await app.native('CreateConnect', '',
    JSON.stringify({ name: 'local', addr: process.env.ZQ_TEST_BROKERS, version: 'V2_6_0_0', label: 'e2e' }));
  assert.ok(id);
  await app.native('OpenConnect', id);
  await app.driver.wait(async () => (await app.driver.executeScript('return window.zqOpened')) != null, 20000);
  assert.deepEqual(await app.driver.executeScript('return window.zqOpened'), [1, id]);
  await app.quit();
  assert.match(app.output(), /关闭完成/);
});

// A host that keeps an open waiting: it accepts connections and answers nothing, or, given the
// real broker, passes everything on both ways only `delay` ms after each connection arrived.
async function slowHost(broker, delay) {
  const sockets = new Set();
  let reached = false;
  const server = net.createServer((socket) => {
    reached = true;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    if (!broker) return;
    socket.pause();
    const passOn = setTimeout(() => {
      const [host, port] = broker.split(',')[0].split(':');
      const upstream = net.connect(Number(port), host);
      sockets.add(upstream);
      upstream.on('error', () => socket.destroy());
      upstream.on('close', () => { sockets.delete(upstream); socket.destroy(); });
      socket.on('close', () => upstream.destroy());
      socket.pipe(upstream).pipe(socket);
      socket.resume();
    }, delay);
    socket.on('close', () => clearTimeout(passOn));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    addr: `127.0.0.1:${server.address().port}`,
    reached: () => reached,
    close: () => { for (const socket of sockets) socket.destroy(); server.close(); },
  };
}

const slowHosts = [
  { name: 'a silent host' },
  // The open would succeed after the window is gone, and shutdown would close what it filed.
  { name: 'a host that answers late', broker: process.env.ZQ_TEST_BROKERS, delay: 2500,
    skip: !process.env.ZQ_TEST_BROKERS && 'needs ZQ_TEST_BROKERS' },
];

for (const { name, broker, delay, skip } of slowHosts) {
  test(`closing the window while a connection to ${name} is still opening`, { skip }, async (t) => {
    const host = await slowHost(broker, delay);
    const app = await App.start();
    t.after(async () => {
      await app.stop();
      host.close();
    });
    const { page } = app;
    await page.createConnection({ name: 'slow', addr: host.addr, version: 'V2.6.0.0', label: 'e2e' });
    await page.waitCount('connections', 1);
    await page.clickConnection();
    await app.waitFor(async () => (await page.hidden('loading')) === false, 20000, 'the loading box');
    await app.waitFor(async () => host.reached(), 10000, 'the open to reach the host');

    const closed = Date.now();
    await app.quit();
    const took = Date.now() - closed;
    t.diagnostic(`exited ${took} ms after the close`);
    assert.doesNotMatch(app.output(), /关闭完成/);
    // Waiting for the open would take its 5 s metadata wait, or the late answers of two clients.
    assert.ok(took < 3000, `the program took ${took} ms to exit`);
  });
}
