'use strict';
// Secured connections on the real window and the secure test node's SASL_SSL listener: made in
// the connection dialog, tried before saving, marked in the list, opened and used by every panel
// (on the Kafka 3.9 node of ZQ_TEST_SECURE, and on the Kafka 4 node of ZQ_TEST_SECURE4 when the
// run started one; in Chinese, and on the first node in English too); a refused login shown with
// its cause; a password asked for before the open; the host name switch's warning; an edit that
// leaves the password as it was.
//
// The passwords go to the desktop keyring: run under tests/support/with-keyring, which gives the
// run a keyring of its own (without one they would go to a file, with a warning dialog).

const test = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./app');
const { configIn, texts } = require('./texts');

// The secure node's addresses, files and logins (tests/kafka/broker start --secure).
const { readConf, secureFile, secure } = require('./servers');
const keyring = !process.env.DBUS_SESSION_BUS_ADDRESS && 'needs a keyring: run under tests/support/with-keyring';
const skip = (!secureFile && 'needs ZQ_TEST_SECURE') || keyring;
// The secure nodes the journey runs on: each Kafka release the run started one of, in Chinese;
// the first node once more in English, which the program starts in from its config.ini.
const journeys = [{ node: secure, language: 'zh' }];
if (process.env.ZQ_TEST_SECURE4) journeys.push({ node: readConf(process.env.ZQ_TEST_SECURE4), language: 'zh' });
journeys.push({ node: secure, language: 'en' });

// The dialog's fields for a SASL_SSL connection to a secure node, with this password.
function saslSslFields(name, password, node = secure, label = '测试环境') {
  return {
    name, addr: node.sasl_ssl, version: 'V2.6.0.0', label,
    protocol: 'SASL_SSL', mechanism: 'SCRAM-SHA-512', user: node.user, password,
  };
}

const closed = (app) => app.waitFor(async () => (await app.page.openDialogs()) === 0, 10000, 'the dialogs to close');

// Fills the new-connection dialog with a SASL_SSL connection, the CA through the file dialog, and
// leaves the dialog open (for its test, its screenshots, its other fields).
async function newSaslSsl(app, fields, node = secure) {
  const { page } = app;
  await page.click('createConnect');
  await page.fillDialog(fields, null);
  await page.chooseDialogFile('caFile', node.ca);
}

for (const [index, { node, language }] of journeys.entries()) {
  // The screenshots come from the first journey in each language; the others walk the same way.
  const first = journeys.findIndex((journey) => journey.language === language) === index;
  const say = texts(language);
  const kafka = node.kafka ? ` (Kafka ${node.kafka})` : '';
  test(`a SASL_SSL connection from the dialog to every panel${kafka} (${language})`, { skip }, async (t) => {
    const secure = node;
    const app = await App.start(language === 'zh' ? {} : { config: configIn(language) });
    t.after(() => app.stop());
    const { page } = app;
    const run = Date.now().toString(36);
    const name = `安全集群${run}`;
    const topic = `e2e-secure-${run}`;
    const testing = say.t('connect.dialog.label.test');
    let key;

    await t.test('the dialog tries the settings before saving them', async () => {
      assert.equal((await page.language())[0], language);
      await newSaslSsl(app, saslSslFields(name, secure.password, node, testing), node);
      assert.deepEqual(await page.securityShown(), { sasl: true, tls: true, secret: true, warning: false });
      const request = (await app.fileRequests()).pop();
      assert.deepEqual([request.mode, request.caption], ['open', say.t('connect.dialog.caFile.caption')]);
      assert.match(request.filter, /\*\.pem/);
      assert.deepEqual(await page.testConnection(), { state: 'ok', text: say.native('kConnected') });
      assert.deepEqual(await page.cutTexts(), []);
      for (const skin of first ? ['light', 'dark'] : []) {
        await page.showSkin(skin);
        await app.screenshot(`${say.screenshotPrefix}connect-dialog-sasl-ssl-${skin}`);
      }
      await page.showSkin('light');
    });

    await t.test('saved, it is marked secured and its password is kept apart', async () => {
      await page.fillDialog({});
      await page.waitCount('connections', 1);
      key = await page.connectionKey();
      await app.waitFor(async () => (await page.lockTitle(key)) === say.t('connect.mark.secured'), 10000, 'the lock');
      const config = app.file('config.ini');
      assert.match(config, /Protocol\s*=\s*SASL_SSL/);
      assert.ok(config.includes(secure.ca), 'the CA path is saved');
      assert.ok(!config.includes(secure.password), 'no password in config.ini');
      assert.ok(!(app.file('secrets') || '').includes(secure.password), 'the password is in the keyring');
      assert.equal(await page.openDialogs(), 0, 'no warning: the keyring took the password');
    });

    await t.test('open it and browse its topics', async () => {
      await page.openConnection();
      await page.waitText('connectName', name);
      await page.openTab('brokers');
      assert.match(await page.text('brokers'), /^ \[\d+\] 127\.0\.0\.1:\d+$/);
      await page.openTab('topics');
      await page.click('createTopic');
      await page.fillDialog({ 'topic-name': topic });
      await app.waitFor(() => page.exists('topic', topic), 20000, 'the new topic');
      await page.openTopic(topic);
      await page.waitRows('partitions', 1, 20000, 'the partitions table');
      if (first) await app.screenshot(`${say.screenshotPrefix}secured-connection-open`);
    });

    await t.test('produce a message and view it', async () => {
      await page.openTab('debug');
      await page.setValue('producerValue', 'secured value');
      await page.click('produce');
      await app.waitFor(async () => (await page.text('producerInfo')).startsWith(say.start('debug.produced')), 20000, 'the producer\'s log');
      await page.openTab('data');
      await page.click('viewerStart');
      await page.waitRows('viewer', 1, 20000, 'the viewer row');
      await page.waitText('viewerStart', say.t('tool.start'), 20000, 'the viewer to end');
      await page.click('viewerRowCell');
      await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
      assert.equal(await page.bubbleValue(), 'secured value');
      await page.closeBubble();
    });

    await t.test('start and stop the test consumer', async () => {
      await page.openTab('debug');
      await page.setValue('consumerGroup', `e2e-secure-${run}`);
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.running'));
      await page.setValue('producerValue', 'live over TLS');
      await app.waitFor(async () => {
        if ((await page.rows('consumer')).length > 0) return true;
        await page.click('produce');
        return false;
      }, 30000, 'a message in the test consumer', 1000);
      assert.equal((await page.rows('consumer'))[0][2], 'live over TLS');
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.start'));
    });

    await t.test('write a batch from pasted text', async () => {
      await page.openTab('import');
      await page.setValue('batchText', 'one\ntwo\nthree');
      await page.click('batchStart');
      await page.acknowledge(say.t('batch.text.done'));
      await page.openTab('partitions');
      await page.click('refreshPartitions');
      await app.waitFor(async () => Number((await page.rows('partitions'))[0][3]) >= 5, 20000, 'the new offsets');
    });

    await t.test('an edit shows the saved settings, and saved untouched keeps the password', async () => {
      await page.contextMenu(key, 'context-edit-connect');
      await app.waitFor(async () => (await page.dialogFields(['user'])).user === secure.user, 10000, 'the filled dialog');
      assert.deepEqual(await page.dialogFields(['protocol', 'mechanism', 'user', 'password', 'caFile', 'secretStore']), {
        protocol: 'SASL_SSL', mechanism: 'SCRAM-SHA-512', user: secure.user, password: '',
        caFile: secure.ca, secretStore: 'keyring',
      });
      const unchanged = say.t('connect.dialog.unchanged');
      assert.deepEqual(await page.placeholders(['password', 'keyPassword']), { password: unchanged, keyPassword: unchanged });
      // Tried as it stands, the edit uses the saved password.
      assert.deepEqual(await page.testConnection(), { state: 'ok', text: say.native('kConnected') });
      const production = say.t('connect.dialog.label.production');
      await page.fillDialog({ label: production });
      await page.waitText('connectionLabel', production);
      assert.equal(await page.lockTitle(key), say.t('connect.mark.secured'), 'the edited item keeps its lock');
      // Closed and opened again: the saved password still logs in.
      await page.contextMenu(key, 'context-disconnect');
      await app.waitFor(async () => !(await page.isConnected()), 10000, 'the connection to close');
      await page.openConnection(key);
      await app.waitFor(() => page.exists('topic', topic), 20000, 'the topics again');
    });
  });
}

test('a wrong password: the test and the open say why', { skip }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;

  await newSaslSsl(app, saslSslFields('错误密码', 'not-the-password'));
  const outcome = await page.testConnection();
  assert.equal(outcome.state, 'failed');
  assert.match(outcome.text, /^登录失败，请检查用户名、密码和认证机制是否正确/);
  await page.fillDialog({});
  await page.waitCount('connections', 1);
  await page.clickConnection();
  const dialog = await page.dialog();
  assert.equal(dialog.caption, '错误');
  assert.match(dialog.text, /^连接失败\n登录失败，请检查用户名、密码和认证机制是否正确/);
  await app.screenshot('secured-open-refused');
  await dialog.press('ok');
  assert.equal(await page.isCurrentConnection(), false);
});

test('a password kept nowhere is asked for before the open', { skip }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;
  const fields = saslSslFields('每次询问', '');
  delete fields.password;
  await newSaslSsl(app, { ...fields, secretStore: 'ask' });
  await page.fillDialog({});
  await page.waitCount('connections', 1);
  const key = await page.connectionKey();

  await t.test('cancelled, the connection stays closed', async () => {
    await page.clickConnection();
    const asked = await page.answerPassword(null);
    assert.deepEqual(asked, { caption: '打开连接 每次询问', prompt: '请输入SASL密码', focused: true });
    await closed(app);
    assert.deepEqual([await page.hidden('loading'), await page.isCurrentConnection()], [true, false]);
  });

  await t.test('answered, it opens; for the rest of the run it is not asked again', async () => {
    await page.clickConnection();
    await app.screenshot('secured-ask-password');
    await page.answerPassword(secure.password, { enter: true });
    await app.waitFor(() => page.isCurrentConnection(key), 20000, 'the open connection');
    await page.contextMenu(key, 'context-disconnect');
    await app.waitFor(async () => !(await page.isConnected()), 10000, 'the connection to close');
    await page.openConnection(key);
    assert.ok(!app.file('config.ini').includes(secure.password));
    assert.equal(app.file('secrets'), null, 'nothing kept in the file');
  });
});

test('the host name switch warns while it is off, and an edit shows it off', { skip }, async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;

  await newSaslSsl(app, saslSslFields('不校验主机名', secure.password));
  assert.equal(await page.verifyHost(), 1, 'on by default');
  assert.equal((await page.securityShown()).warning, false);
  await page.setVerifyHost(false);
  assert.equal((await page.securityShown()).warning, true);
  assert.equal(await page.inDialog(() => page.text('verifyHostWarning')), '已关闭主机名校验，连接可能被冒充');
  await app.screenshot('connect-dialog-verify-off');
  await page.fillDialog({});
  await page.waitCount('connections', 1);
  assert.match(app.file('config.ini'), /VerifyHost\s*=\s*0/);

  await page.contextMenu(undefined, 'context-edit-connect');
  await app.waitFor(async () => (await page.verifyHost()) === 0, 10000, 'the saved switch');
  assert.equal((await page.securityShown()).warning, true);
  await page.setVerifyHost(true);
  assert.equal((await page.securityShown()).warning, false);
  await page.fillDialog({});
  await closed(app);
  assert.match(app.file('config.ini'), /VerifyHost\s*=\s*1/);
});
