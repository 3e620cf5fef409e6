'use strict';
// The window in Chinese and in English: Zq.i18n.setLanguage switches the main window and the
// dialog open over it, and back.

const test = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./app');
const { configIn, texts } = require('./texts');

test('the language switch', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;

  // Texts of the main window in each language: from the markup, an attribute, and one that a
  // script sets (the consumer's start button).
  const LABELS = [
    { name: 'new connection', read: () => page.text('createConnect'), zh: '新建连接', en: 'New connection' },
    { name: 'connections', read: () => page.text('connectionsHeading'), zh: '连接', en: 'Connections' },
    { name: 'data tab', read: () => page.text('tab', 'data'), zh: '数据', en: 'Data' },
    { name: 'viewer start', read: () => page.text('viewerStart'), zh: '加载数据', en: 'Load' },
    { name: 'topic filter', read: () => page.attribute('filter', 'placeholder', 'topics'), zh: '筛选topic', en: 'Filter topics' },
    { name: 'refresh tooltip', read: () => page.attribute('refreshPartitions', 'title'), zh: '刷新Partition列表', en: 'Refresh partitions' },
    { name: 'consumer start', read: () => page.text('consumer'), zh: '启动', en: 'Start' },
  ];
  const shown = async () => Object.fromEntries(await Promise.all(LABELS.map(async (l) => [l.name, await l.read()])));
  const expected = (language) => Object.fromEntries(LABELS.map((l) => [l.name, l[language]]));

  await t.test('starts in Chinese', async () => {
    assert.deepEqual(await page.language(), ['zh', 'zh-CN']);
    assert.deepEqual(await shown(), expected('zh'));
  });

  await t.test('switches the main window to English', async () => {
    await page.js("Zq.ui.setRunning(document.querySelector(arguments[0]), false, 'tool.start');", page.selector('consumer'));
    assert.deepEqual(await page.setLanguage('en'), { value: true });
    assert.deepEqual(await page.language(), ['en', 'en']);
    assert.deepEqual(await shown(), expected('en'));
    await page.revealColumns();
    for (const tab of ['data', 'debug']) {
      await page.openTab(tab);
      for (const skin of ['light', 'dark']) {
        await page.showSkin(skin);
        await app.screenshot(`english-${tab}-${skin}`);
      }
    }
    await page.showSkin('light');
  });

  await t.test('switches the open connection dialog with the window', async () => {
    const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');
    const dialogTexts = async () => ({
      caption: await page.text('dialogCaption'),
      test: await page.inDialog(() => page.text('testConnect')),
    });
    await page.click('createConnect');
    await page.waitText('dialogCaption', 'New connection', 10000, 'the dialog to start');
    assert.deepEqual(await dialogTexts(), { caption: 'New connection', test: 'Test connection' });
    await app.screenshot('english-connect-dialog');
    await page.setLanguage('zh');
    assert.deepEqual(await dialogTexts(), { caption: '新建连接', test: '测试连接' });
    await page.setLanguage('en');
    assert.deepEqual(await dialogTexts(), { caption: 'New connection', test: 'Test connection' });
    await page.fillDialog({}, 'cancel');
    await closed();
  });

  await t.test('switches back to Chinese', async () => {
    await page.setLanguage('zh');
    assert.deepEqual(await page.language(), ['zh', 'zh-CN']);
    assert.deepEqual(await shown(), expected('zh'));
  });

  await t.test('keeps the language for a name it does not know', async () => {
    assert.deepEqual(await page.setLanguage('fr'), { value: false });
    assert.deepEqual(await page.language(), ['zh', 'zh-CN']);
  });
});

test('the language menu saves the choice for the next start', async (t) => {
  const general = '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n';
  let app = await App.start({ config: general });
  t.after(() => app.stop());
  const choose = (language) => app.page.js(
    `document.querySelector('#language').click();
     document.querySelector('#language li[opt="' + arguments[0] + '"]').click();`, language);

  await choose('en');
  await app.waitFor(async () => (await app.page.text('createConnect')) === 'New connection', 10000, 'the window in English');
  await app.waitFor(() => /\r\nLanguage = en\r\n/.test(app.file('config.ini')), 10000, 'the choice saved');
  for (const skin of ['light', 'dark']) {
    await app.page.showSkin(skin);
    await app.screenshot(`english-titlebar-${skin}`);
  }
  const saved = app.file('config.ini');
  await app.stop();

  app = await App.start({ config: saved });
  await app.waitFor(async () => (await app.page.text('createConnect')) === 'New connection', 10000, 'English at start');
  await choose('zh');
  await app.waitFor(async () => (await app.page.text('createConnect')) === '新建连接', 10000, 'the window in Chinese');
  await app.waitFor(() => /\r\nLanguage = zh\r\n/.test(app.file('config.ini')), 10000, 'Chinese saved');
});

// The parts of the window that the journeys in English do not show, each in both skins: the
// password asked for before an open, the connection dialog with every block of a secured
// connection and its warnings, and the loading box. No broker is needed: the password is asked
// for before anything is sent.
test('the dialogs no journey opens, in English', async (t) => {
  const say = texts('en');
  const app = await App.start({
    config: configIn('en')
      + '[connect.ask]\r\nName    = asked\r\nAddr    = 127.0.0.1:9\r\nVersion = \r\nLabel   = Testing\r\n'
      + 'Protocol = SASL_SSL\r\nMechanism = SCRAM-SHA-512\r\nUser = someone\r\nSecretStore = ask\r\n\r\n',
  });
  t.after(() => app.stop());
  const { page } = app;
  const shoot = (label) => app.screenshotsInBothSkins(`english-${label}`);

  await t.test('the password before an open', async () => {
    await page.clickConnection();
    await app.waitFor(async () => (await page.text('dialogCaption')) === say.t('password.dialog.caption', { name: 'asked' }),
      10000, 'the password dialog');
    assert.equal(await page.inDialog(() => page.text('passwordPrompt')), say.t('password.dialog.prompt.sasl'));
    await shoot('dialog-password');
    await page.answerPassword(null);
    await app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');
  });

  await t.test('a secured connection with host names unchecked, read-only', async () => {
    await page.click('createConnect');
    await page.fillDialog({ name: 'secured', protocol: 'SASL_SSL' }, null);
    await page.setVerifyHost(false);
    await page.setReadOnly(true);
    assert.deepEqual(await page.securityShown(), { sasl: true, tls: true, secret: true, warning: true });
    assert.equal(await page.inDialog(() => page.text('verifyHostWarning')), say.t('connect.dialog.verifyHost.off'));
    await shoot('connect-dialog-secured');
    // The dialog is taller than the window: its end, with the warning and the password store.
    await page.inDialog(() => page.js('window.scrollTo(0, document.documentElement.scrollHeight);'));
    await shoot('connect-dialog-secured-end');
    await page.fillDialog({}, 'cancel');
    await app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');
  });

  await t.test('the loading box', async () => {
    await app.call('Zq.ui.startLoading', say.t('connect.opening'));
    await shoot('loading');
    await app.call('Zq.ui.endLoading');
  });
});
