'use strict';
// The message and confirmation dialogs, the loading box, file fields and the connection dialog's
// versions, security fields and schema registry, on the real window.

const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { App, Key } = require('./app');
const { LANGUAGES, configIn, texts } = require('./texts');

test('message dialogs', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const { page } = app;

  await t.test('a failing native function shows the error dialog and logs one line', async () => {
    const before = (app.file('cache/log.txt') || '').split('\r\n').filter(Boolean).length;
    const { value } = await app.native('InputConfig', '/no/such/dir/config.ini');
    assert.equal(value, '<undefined>');
    const dialog = await page.dialog();
    assert.equal(dialog.caption, '错误');
    assert.equal(dialog.icon, '\u03A7');
    assert.equal(dialog.iconColor, 'rgb(204, 0, 51)');
    assert.match(dialog.text, /\/no\/such\/dir\/config\.ini/);
    const lines = app.file('cache/log.txt').split('\r\n').filter(Boolean);
    assert.equal(lines.length, before + 1);
    await dialog.press('ok');
    assert.equal(await page.openDialogs(), 0);
    assert.equal(await page.disabledPage(), false);
  });

  const types = [
    { type: 'info', fn: 'alert', caption: '信息', icon: 'i', color: 'rgb(87, 192, 56)' },
    { type: 'warning', fn: 'warning', caption: '警告', icon: '!', color: 'rgb(51, 153, 204)' },
    { type: 'error', fn: 'error', caption: '错误', icon: '\u03A7', color: 'rgb(204, 0, 51)' },
  ];
  for (const row of types) {
    await t.test(`${row.fn} shows the ${row.type} dialog and returns no value`, async () => {
      await app.start(row.fn, `<b>${row.type}</b> text`);
      const dialog = await page.dialog();
      assert.deepEqual([dialog.caption, dialog.icon, dialog.iconColor], [row.caption, row.icon, row.color]);
      // Markup in a message is shown as it stands, never run.
      assert.equal(dialog.text, `<b>${row.type}</b> text`);
      await dialog.key(Key.ENTER);
      assert.equal(await app.result(), '<undefined>');
    });
  }

  await t.test('an unknown type looks like info; a caption replaces the type\'s', async () => {
    await app.start('Zq.dialogs.show', 'js/plugins/popup_alert.html', { type: 'odd', caption: '', text: 'x' });
    let dialog = await page.dialog();
    assert.deepEqual([dialog.caption, dialog.icon], ['信息', 'i']);
    await dialog.close();
    await app.result();
    await app.start('Zq.dialogs.show', 'js/plugins/popup_alert.html', { type: 'error', caption: '自定义', text: 'x' });
    dialog = await page.dialog();
    assert.deepEqual([dialog.caption, dialog.icon], ['自定义', '\u03A7']);
    await dialog.press('ok');
    await app.result();
  });

  const answers = [
    { how: 'Enter chooses 取消', act: (d) => d.key(Key.ENTER), want: 0 },
    { how: '确定 answers 1', act: (d) => d.press('ok'), want: 1 },
    { how: '取消 answers 0', act: (d) => d.press('cancel'), want: 0 },
    { how: 'the close button answers nothing', act: (d) => d.close(), want: '<undefined>' },
    { how: 'Escape answers nothing', act: (d) => d.key(Key.ESCAPE), want: '<undefined>' },
  ];
  for (const row of answers) {
    await t.test(`confirm: ${row.how}`, async () => {
      await app.start('confirm', '删除吗？');
      const dialog = await page.dialog();
      assert.deepEqual([dialog.caption, dialog.icon, dialog.text], ['确认', '?', '删除吗？']);
      await row.act(dialog);
      assert.equal(await app.result(), row.want);
      assert.equal(await page.openDialogs(), 0);
    });
  }

  await t.test('confirm with a caption uses it', async () => {
    await app.start('confirm', 'q', '删除连接');
    const dialog = await page.dialog();
    assert.equal(dialog.caption, '删除连接');
    await dialog.press('cancel');
    await app.result();
  });

  await t.test('the loading box disables the page until it ends', async () => {
    await app.call('Zq.ui.startLoading');
    assert.deepEqual(await page.loadingState(), [false, '请稍候...', true]);
    await app.call('Zq.ui.startLoading', '正在连接...');
    assert.deepEqual(await page.loadingState(), [false, '正在连接...', true]);
    await app.call('Zq.ui.endLoading');
    assert.deepEqual(await page.loadingState(), [true, '正在连接...', false]);
  });

  await t.test('errorBox enables the page and leaves the loading box as it was', async () => {
    await app.call('Zq.ui.startLoading');
    await app.start('errorBox', 'failed');
    const dialog = await page.dialog();
    await dialog.press('ok');
    await app.result();
    assert.deepEqual([await page.hidden('loading'), await page.disabledPage()], [false, false]);
    await app.call('Zq.ui.endLoading');
  });
});

test('file fields take the file dialog\'s answer', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  await app.driver.executeScript(
    `const field = document.createElement('input'); field.id = 'zq-field'; field.value = 'before';
     const button = document.createElement('button'); button.className = 'openfile'; button.id = 'zq-open';
     button.setAttribute('for', 'zq-field'); button.setAttribute('caption', '选择文件');
     button.setAttribute('filter', 'All Files (*.*)|*.*|txt Files (*.log,*.txt)|*.log;*.txt');
     document.body.append(field, button);`);
  const fieldValue = () => app.driver.executeScript("return document.getElementById('zq-field').value");
  const openFile = () => app.driver.executeAsyncScript(
    "const done = arguments[0]; Zq.ui.openFile(document.getElementById('zq-open')).then(() => done(), (e) => done(String(e)))");

  await app.answerFiles(null, '/home/user/data 1.txt');
  await openFile();
  assert.equal(await fieldValue(), 'before', 'cancelling leaves the field as it was');
  await openFile();
  assert.equal(await fieldValue(), '/home/user/data 1.txt');
  const requests = await app.fileRequests();
  assert.equal(requests.length, 2);
  assert.deepEqual(requests[1], {
    mode: 'open', filter: 'All Files (*.*)|*.*|txt Files (*.log,*.txt)|*.log;*.txt',
    ext: '', path: '', caption: '选择文件',
  });
});

test('the connection dialog keeps a saved version it does not offer', async (t) => {
  // Versions as a hand-edited or imported file may hold them.
  const saved = [
    { key: 'newer', stored: 'V3_9_1_0', shown: 'V3.9.1.0' },
    { key: 'dotted', stored: '3.9.1.0', shown: '3.9.1.0' },
  ];
  const config = '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
    + saved.map(({ key, stored }) => `[connect.${key}]\r\nName    = ${key}\r\nAddr    = h:1\r\n`
      + `Version = ${stored}\r\nLabel   = l\r\n\r\n`).join('');
  const app = await App.start({ config });
  t.after(() => app.stop());

  const { page } = app;
  // Opens the edit dialog of a connection once its fields are filled; gives the version field's
  // value and caption and the number of options that carry that value.
  const edit = async (key) => {
    await page.contextMenu(key, 'context-edit-connect');
    await app.waitFor(async () => (await page.dialogFields(['name'])).name === key, 10000, 'the filled dialog');
    return page.versionField();
  };
  const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');

  for (const { key, stored, shown } of saved) {
    await t.test(`${stored} is shown and 确定 saves it unchanged`, async () => {
      const version = await edit(key);
      await page.fillDialog({});
      await closed();
      assert.deepEqual(version, { value: shown, caption: shown, same: 1 });
      assert.equal(app.file('config.ini'), config, 'the file is written again byte for byte');
    });
  }

  await t.test('another version picked is saved instead', async () => {
    await edit('dotted');
    await page.fillDialog({ version: 'V2.6.0.0' });
    await closed();
    assert.equal(app.file('config.ini'),
      config.replace('Version = 3.9.1.0\r\n', 'Version = V2_6_0_0\r\n'));
    // The version it had is no longer saved, so the list offers it no more.
    const version = await edit('dotted');
    await page.fillDialog({}, 'cancel');
    await closed();
    assert.deepEqual(version, { value: 'V2.6.0.0', caption: 'V2.6.0.0', same: 1 });
  });
});

test('the connection dialog\'s security fields', async (t) => {
  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n',
  });
  t.after(() => app.stop());
  const { page } = app;
  const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');

  const blocks = [
    { protocol: 'PLAINTEXT', shown: { sasl: false, tls: false, secret: false, warning: false } },
    { protocol: 'SSL', shown: { sasl: false, tls: true, secret: true, warning: false } },
    { protocol: 'SASL_PLAINTEXT', shown: { sasl: true, tls: false, secret: true, warning: false } },
    { protocol: 'SASL_SSL', shown: { sasl: true, tls: true, secret: true, warning: false } },
  ];
  await t.test('each protocol shows the blocks it uses; the dialog grows, fits the window and keeps its buttons in view', async () => {
    await page.click('createConnect');
    const heights = {};
    for (const { protocol, shown } of blocks) {
      await page.fillDialog({ protocol }, null);
      assert.deepEqual(await page.securityShown(), shown, protocol);
      const size = await page.dialogSize('ok');
      assert.ok(size.frame <= size.window - 80, `${protocol}: a dialog of ${size.frame} in a window of ${size.window}`);
      // Only a dialog the window caps scrolls.
      if (size.frame < size.window - 80) assert.equal(size.scrolls, false, `${protocol}: scrolls in ${size.frame}`);
      assert.equal(size.inView, true, `${protocol}: 确定 in view`);
      heights[protocol] = size.frame;
    }
    assert.ok(heights.SASL_SSL > heights.SSL && heights.SSL > heights.PLAINTEXT, JSON.stringify(heights));
    await page.fillDialog({ protocol: 'PLAINTEXT' }, null);
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`connect-dialog-plaintext-${skin}`);
    }
    await page.showSkin('light');
    await page.fillDialog({}, 'cancel');
    await closed();
  });

  // What the dialog hands the native side: the members of the blocks shown, and a password only
  // when typed.
  const base = { addr: 'h:1', version: '', label: '' };
  const forms = [
    {
      what: 'PLAINTEXT sends its protocol alone',
      steps: [{ name: 'plain', addr: 'h:1' }],
      want: { ...base, name: 'plain', protocol: 'PLAINTEXT' },
    },
    {
      what: 'fields of blocks hidden again are left out',
      steps: [{ name: 'back', addr: 'h:1', protocol: 'SASL_SSL', user: 'u', password: 'p', caFile: '/ca.pem' }, { protocol: 'PLAINTEXT' }],
      want: { ...base, name: 'back', protocol: 'PLAINTEXT' },
    },
    {
      what: 'SASL_SSL sends its login, its files, the switch and the store',
      steps: [{ name: 'both', addr: 'h:1', protocol: 'SASL_SSL', mechanism: 'SCRAM-SHA-256', user: '用户', password: 'p w"\'', caFile: '/ca 1.pem', secretStore: 'file' }],
      verifyOff: true,
      want: {
        ...base, name: 'both', protocol: 'SASL_SSL', mechanism: 'SCRAM-SHA-256', user: '用户', password: 'p w"\'',
        caFile: '/ca 1.pem', certFile: '', keyFile: '', verifyHost: '0', secretStore: 'file',
      },
    },
    {
      what: 'passwords not typed in are left out',
      steps: [{ name: 'untyped', addr: 'h:1', protocol: 'SASL_SSL', user: 'u', certFile: '/c.pem', keyFile: '/k.pem' }],
      want: {
        ...base, name: 'untyped', protocol: 'SASL_SSL', mechanism: 'PLAIN', user: 'u',
        caFile: '', certFile: '/c.pem', keyFile: '/k.pem', verifyHost: '1', secretStore: 'keyring',
      },
    },
    {
      what: 'SSL sends a typed key password and nothing of SASL',
      steps: [{ name: 'tls', addr: 'h:1', protocol: 'SSL', keyFile: '/k.pem', keyPassword: 'kp', secretStore: 'ask' }],
      want: {
        ...base, name: 'tls', protocol: 'SSL', caFile: '', certFile: '', keyFile: '/k.pem', keyPassword: 'kp',
        verifyHost: '1', secretStore: 'ask',
      },
    },
    {
      what: 'Kerberos sends its service and keytab and never a password',
      steps: [{ name: 'krb', addr: 'h:1', protocol: 'SASL_PLAINTEXT', user: 'alice@R', password: 'typed before' },
        { mechanism: 'GSSAPI', kerberosService: ' kafka-x ', kerberosKeytab: '/k/alice.keytab' }],
      want: {
        ...base, name: 'krb', protocol: 'SASL_PLAINTEXT', mechanism: 'GSSAPI', user: 'alice@R',
        kerberosService: 'kafka-x', kerberosKeytab: '/k/alice.keytab', secretStore: 'keyring',
      },
    },
    {
      what: 'OAuth sends its client, its secret and its token endpoint, and nothing of Kerberos',
      steps: [{ name: 'oidc', addr: 'h:1', protocol: 'SASL_SSL', mechanism: 'GSSAPI', kerberosKeytab: '/k/a.keytab' },
        { mechanism: 'OAUTHBEARER', user: 'client', password: 's3cret', tokenUrl: 'https://idp/token', tokenScope: 'kafka', tokenExtensions: 'a=1' }],
      want: {
        ...base, name: 'oidc', protocol: 'SASL_SSL', mechanism: 'OAUTHBEARER', user: 'client', password: 's3cret',
        tokenUrl: 'https://idp/token', tokenScope: 'kafka', tokenExtensions: 'a=1',
        caFile: '', certFile: '', keyFile: '', verifyHost: '1', secretStore: 'keyring',
      },
    },
    {
      what: 'the read-only switch sends readOnly, with any protocol',
      steps: [{ name: 'guarded', addr: 'h:1', protocol: 'SSL' }],
      readOnly: true,
      want: {
        ...base, name: 'guarded', protocol: 'SSL', caFile: '', certFile: '', keyFile: '', verifyHost: '1',
        secretStore: 'keyring', readOnly: '1',
      },
    },
  ];
  await t.test('the form sent on 确定', async (st) => {
    await page.recordConnectForms();
    for (const { what, steps, verifyOff, readOnly, want } of forms) {
      await st.test(what, async () => {
        await page.click('createConnect');
        for (const step of steps) await page.fillDialog(step, null);
        if (verifyOff) await page.setVerifyHost(false);
        if (readOnly) await page.setReadOnly(true);
        await page.fillDialog({});
        await closed();
        assert.deepEqual((await page.recordedForms()).pop(), ['', want]);
      });
    }
  });
});

test('a saved secured connection: its lock, its edit, its failed open', async (t) => {
  // The secured section as the program writes it, its keys aligned.
  const secured = Object.entries({
    Name: 'sec', Addr: 'h:1', Version: 'V2_6_0_0', Label: 'l', Protocol: 'SASL_SSL', Mechanism: 'SCRAM-SHA-256',
    User: '用户', CaFile: '/etc/zq/ca.pem', CertFile: '', KeyFile: '/etc/zq/client.key', VerifyHost: '0', SecretStore: 'file',
  }).map(([key, value]) => `${key.padEnd(11)} = ${value}\r\n`).join('');
  const config = '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
    + '[connect.plain]\r\nName    = plain\r\nAddr    = h:1\r\nVersion = \r\nLabel   = l\r\n\r\n'
    + `[connect.sec]\r\n${secured}\r\n`;
  const app = await App.start({ config });
  t.after(() => app.stop());
  const { page } = app;
  const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');

  await t.test('only the secured connection has the lock', async () => {
    assert.deepEqual([await page.lockTitle('plain'), await page.lockTitle('sec')], [null, '安全连接']);
  });

  await t.test('the edit shows the saved settings and 确定 untouched saves them unchanged', async () => {
    await page.contextMenu('sec', 'context-edit-connect');
    await app.waitFor(async () => (await page.dialogFields(['user'])).user === '用户', 10000, 'the filled dialog');
    assert.deepEqual(await page.dialogFields(['protocol', 'mechanism', 'caFile', 'certFile', 'keyFile', 'password', 'keyPassword', 'secretStore']), {
      protocol: 'SASL_SSL', mechanism: 'SCRAM-SHA-256', caFile: '/etc/zq/ca.pem', certFile: '',
      keyFile: '/etc/zq/client.key', password: '', keyPassword: '', secretStore: 'file',
    });
    assert.deepEqual(await page.placeholders(['password', 'keyPassword']), { password: '（未修改）', keyPassword: '（未修改）' });
    assert.equal(await page.verifyHost(), 0);
    assert.deepEqual(await page.securityShown(), { sasl: true, tls: true, secret: true, warning: true });
    await page.fillDialog({});
    await closed();
    assert.equal(app.file('config.ini'), config, 'the file is written again byte for byte');
    assert.equal(await page.lockTitle('sec'), '安全连接');
  });

  const failures = [
    { what: 'without a cause', args: [0], want: '连接失败' },
    { what: 'with a cause, shown as text under it', args: [0, '登录失败: <b>SASL</b> <img src=x onerror=window.zqRan=1>'], want: '连接失败\n登录失败: <b>SASL</b> <img src=x onerror=window.zqRan=1>' },
  ];
  for (const { what, args, want } of failures) {
    await t.test(`a failed open ${what}`, async () => {
      await app.start('CB_openConnect', ...args);
      const dialog = await page.dialog();
      assert.deepEqual([dialog.caption, dialog.text], ['错误', want]);
      assert.equal(await page.markupElements(), 0);
      await dialog.press('ok');
      await app.result();
    });
  }
});

test('a late answer of 测试连接 reaches no other dialog', { skip: !process.env.ZQ_TEST_BROKERS && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  // A host that takes the connection and never answers: the test against it ends only when the
  // client gives up, seconds later.
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const app = await App.start();
  t.after(async () => {
    await app.stop();
    silent.close();
  });
  const { page } = app;
  const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');

  await page.click('createConnect');
  await page.fillDialog({ name: 'slow', addr: `127.0.0.1:${silent.address().port}` }, null);
  await page.inDialog(() => page.click('testConnect'));
  await page.fillDialog({}, 'cancel');
  await closed();

  await page.click('createConnect');
  await page.fillDialog({ name: 'fast', addr: process.env.ZQ_TEST_BROKERS }, null);
  assert.deepEqual(await page.testConnection(), { state: 'ok', text: '连接成功' });
  // The first dialog's test has failed by now; its answer changes nothing here.
  await new Promise((resolve) => setTimeout(resolve, 8000));
  assert.deepEqual(await page.inDialog(() => page.on('testResult', [], `return { state: element.className, text: element.textContent };`)),
    { state: 'test-result ok', text: '连接成功' });
  await page.fillDialog({}, 'cancel');
  await closed();
});

// A connection's schema registry in its dialog, in each language: its TLS settings for an https
// address, 测试连接 that tells the registry's failure apart from the cluster, the keys saved
// without the password, an edit that shows them again, and an open that is not held up by it.
for (const language of LANGUAGES) {
  const say = texts(language);
  test(`the connection dialog's schema registry (${language})`, { skip: !process.env.ZQ_TEST_BROKERS && 'needs ZQ_TEST_BROKERS' }, async (t) => {
    const app = await App.start({ config: configIn(language) });
    t.after(() => app.stop());
    const { page } = app;
    const closed = () => app.waitFor(async () => (await page.openDialogs()) === 0, 10000, 'the dialog to close');
    // Nothing listens on the discard port: every request to this registry is refused at once.
    const nowhere = 'http://127.0.0.1:9/';
    const heading = say.t('connect.dialog.registry');
    // The registry's failure, told after the cluster's success, with the client's own words after.
    const registryFailed = say.native('kRegistryTestFailed', say.native('kRegistryUnreachable', ''));
    let key;

    await t.test('an address shows the login, an https one its TLS settings, and the store of the password', async () => {
      await page.click('createConnect');
      await page.fillDialog({ name: `registry-${language}`, addr: process.env.ZQ_TEST_BROKERS }, null);
      assert.deepEqual(await page.registryShown(), { heading, login: false, tls: false, secret: false, warning: false });
      await page.fillDialog({ registryUrl: 'https://registry.example:8081', registryUser: 'bob', registryPassword: 'reg-secret' }, null);
      await page.chooseDialogFile('registryCaFile', '/etc/zq/registry-ca.pem');
      assert.deepEqual(await page.registryShown(), { heading, login: true, tls: true, secret: true, warning: false });
      await page.setRegistryVerifyHost(false);
      assert.deepEqual(await page.registryShown(), { heading, login: true, tls: true, secret: true, warning: true });
      const size = await page.dialogSize('ok');
      assert.equal(size.inView, true, '确定 in view');
      for (const skin of ['light', 'dark']) {
        await page.showSkin(skin);
        await app.screenshot(`${say.screenshotPrefix}connect-dialog-registry-${skin}`);
      }
      await page.showSkin('light');
    });

    await t.test('测试连接 with a registry nothing listens on: the cluster connects, the registry fails', async () => {
      await page.fillDialog({ registryUrl: nowhere, secretStore: 'file' }, null);
      assert.equal((await page.registryShown()).tls, false);
      const outcome = await page.testConnection();
      assert.equal(outcome.state, 'failed');
      assert.ok(outcome.text.startsWith(registryFailed), outcome.text);
      assert.ok(outcome.text.length > registryFailed.length, 'the client says why');
      await app.screenshot(`${say.screenshotPrefix}connect-dialog-registry-failed`);
    });

    await t.test('saved: its keys in config.ini, its password apart', async () => {
      await page.fillDialog({});
      await page.waitCount('connections', 1);
      key = await page.connectionKey();
      const config = app.file('config.ini');
      assert.ok(config.includes(`Registry           = ${nowhere}\r\nRegistryUser       = bob\r\n`
        + 'RegistryCaFile     = /etc/zq/registry-ca.pem\r\nRegistryVerifyHost = 0\r\n'), config);
      assert.ok(!config.includes('reg-secret'), 'no password in config.ini');
      assert.equal(await page.lockTitle(key), null, 'a PLAINTEXT cluster is not marked secured');
    });

    await t.test('an edit shows the saved registry and tries it with the kept password', async () => {
      await page.contextMenu(key, 'context-edit-connect');
      await app.waitFor(async () => (await page.dialogFields(['registryUrl'])).registryUrl === nowhere, 10000, 'the filled dialog');
      assert.deepEqual(await page.dialogFields(['registryUrl', 'registryUser', 'registryPassword', 'registryCaFile', 'secretStore']), {
        registryUrl: nowhere, registryUser: 'bob', registryPassword: '', registryCaFile: '/etc/zq/registry-ca.pem', secretStore: 'file',
      });
      assert.deepEqual(await page.placeholders(['registryPassword']), { registryPassword: say.t('connect.dialog.unchanged') });
      assert.deepEqual(await page.registryShown(), { heading, login: true, tls: false, secret: true, warning: false });
      const outcome = await page.testConnection();
      assert.equal(outcome.state, 'failed');
      assert.ok(outcome.text.startsWith(registryFailed), outcome.text);
      const before = app.file('config.ini');
      await page.fillDialog({});
      await closed();
      assert.equal(app.file('config.ini'), before, 'saved untouched, the file is the same');
    });

    await t.test('it opens, its password found where it was kept', async () => {
      await page.openConnection(key);
      assert.equal(await page.openDialogs(), 0, 'no warning of a missing password');
    });
  });
}
