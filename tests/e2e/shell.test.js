'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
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
    assert.equal(await app.driver.executeScript("return document.documentElement.getAttribute('theme')"), 'light');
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

  await t.test('refuses navigation away from the app', async () => {
    await app.driver.executeScript("window.location.href = 'https://example.com/'");
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await app.driver.getCurrentUrl(), /^this:\/\/app\/main\.html/);
  });

  await t.test('answers 404 for items outside the archive', async () => {
    const status = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       fetch('this://app/no/such/item.js').then((r) => done(r.status), (e) => done(String(e)));`);
    assert.equal(status, 404);
  });
});
