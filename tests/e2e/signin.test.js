'use strict';
// Kerberos and OAuth 2 connections on the real window and the auth test node (tests/kafka/broker
// start --auth, with the run's own KDC and token server): each made in the connection dialog with
// the rows of its mechanism, tried, saved without a secret in config.ini, opened and used to list
// and create topics, produce, view and consume.
//
// The OAuth client secret goes to the desktop keyring: run under tests/support/with-keyring.

const test = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./app');
const { configIn, texts } = require('./texts');
const { node, kerberos, oauth, authSkip: skip, kerberosEnv } = require('./servers');

// Each mechanism: the dialog's fields (the keytab chosen through the file dialog), what its rows
// are called, and what config.ini must and must not hold once it is saved.
const mechanisms = {
  kerberos: {
    fields: (name) => ({
      name, addr: node.gssapi, protocol: 'SASL_PLAINTEXT', mechanism: 'GSSAPI',
      user: kerberos.client_principal, kerberosService: node.service_name,
    }),
    keytab: () => kerberos.client_keytab,
    shown: (say) => ({ kerberos: true, oauth: false, password: false, store: false, user: say.t('connect.dialog.principal'), secret: say.t('connect.dialog.password') }),
    saved: () => [/Mechanism\s*=\s*GSSAPI/, /KerberosService\s*=\s*kafka/, new RegExp(`KerberosKeytab\\s*=\\s*${kerberos.client_keytab}`)],
    secret: null,
  },
  oauth: {
    fields: (name) => ({
      name, addr: node.oauthbearer, protocol: 'SASL_PLAINTEXT', mechanism: 'OAUTHBEARER',
      user: oauth.client_id, password: oauth.client_secret, tokenUrl: oauth.token_endpoint, tokenScope: oauth.scope,
    }),
    keytab: () => null,
    shown: (say) => ({ kerberos: false, oauth: true, password: true, store: true, user: say.t('connect.dialog.clientId'), secret: say.t('connect.dialog.clientSecret') }),
    saved: () => [/Mechanism\s*=\s*OAUTHBEARER/, new RegExp(`TokenUrl\\s*=\\s*${oauth.token_endpoint}`), /TokenScope\s*=\s*kafka/],
    secret: () => oauth.client_secret,
  },
};

// Fills the new-connection dialog for `kind` and leaves it open.
async function fillNew(app, kind, name) {
  const { page } = app;
  const mechanism = mechanisms[kind];
  await page.click('createConnect');
  await page.fillDialog(mechanism.fields(name), null);
  if (mechanism.keytab()) await page.chooseDialogFile('kerberosKeytab', mechanism.keytab());
}

for (const kind of Object.keys(mechanisms)) {
  test(`a ${kind} connection from the dialog to every panel`, { skip }, async (t) => {
    const app = await App.start({ env: kerberosEnv() });
    t.after(() => app.stop());
    const { page } = app;
    const say = texts('zh');
    const mechanism = mechanisms[kind];
    const run = Date.now().toString(36);
    const name = `${kind}${run}`;
    const topic = `e2e-${kind}-${run}`;
    let key;

    await t.test('the dialog shows the rows of the mechanism and tries them', async () => {
      await fillNew(app, kind, name);
      assert.deepEqual(await page.signInShown(), mechanism.shown(say));
      if (mechanism.keytab()) {
        const request = (await app.fileRequests()).pop();
        assert.deepEqual([request.mode, request.caption], ['open', say.t('connect.dialog.kerberosKeytab.caption')]);
        assert.match(request.filter, /\*\.keytab/);
      }
      assert.deepEqual(await page.testConnection(), { state: 'ok', text: say.native('kConnected') });
      assert.deepEqual(await page.cutTexts(), []);
      for (const skin of ['light', 'dark']) {
        await page.showSkin(skin);
        await app.screenshot(`connect-dialog-${kind}-${skin}`);
      }
      await page.showSkin('light');
    });

    await t.test('saved with its settings and no secret in config.ini', async () => {
      await page.fillDialog({});
      await page.waitCount('connections', 1);
      key = await page.connectionKey();
      const config = app.file('config.ini');
      for (const line of mechanism.saved()) assert.match(config, line);
      if (mechanism.secret) {
        assert.ok(!config.includes(mechanism.secret()), 'no client secret in config.ini');
        assert.ok(!(app.file('secrets') || '').includes(mechanism.secret()), 'the secret is in the keyring');
      }
    });

    await t.test('open it, list its topics and make one', async () => {
      await page.openConnection();
      await page.waitText('connectName', name);
      await page.openTab('topics');
      await page.click('createTopic');
      await page.fillDialog({ 'topic-name': topic });
      await app.waitFor(() => page.exists('topic', topic), 20000, 'the new topic');
      await page.openTopic(topic);
      await page.waitRows('partitions', 1, 20000, 'the partitions table');
    });

    await t.test('produce a message and view it', async () => {
      await page.openTab('debug');
      await page.setValue('producerValue', `signed in with ${kind}`);
      await page.click('produce');
      await app.waitFor(async () => (await page.text('producerInfo')).startsWith(say.start('debug.produced')), 20000, 'the producer\'s log');
      await page.openTab('data');
      await page.click('viewerStart');
      await page.waitRows('viewer', 1, 20000, 'the viewer row');
      await page.waitText('viewerStart', say.t('tool.start'), 20000, 'the viewer to end');
      await page.click('viewerRowCell');
      await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
      assert.equal(await page.bubbleValue(), `signed in with ${kind}`);
      await page.closeBubble();
    });

    await t.test('consume what arrives', async () => {
      await page.openTab('debug');
      await page.setValue('consumerGroup', `e2e-${kind}-${run}`);
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.running'));
      await page.setValue('producerValue', `live ${kind.slice(0, 5)}`);
      await app.waitFor(async () => {
        if ((await page.rows('consumer')).length > 0) return true;
        await page.click('produce');
        return false;
      }, 30000, 'a message in the test consumer', 1000);
      assert.equal((await page.rows('consumer'))[0][2], `live ${kind.slice(0, 5)}`);
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.start'));
    });

    await t.test('an edit shows the saved rows', async () => {
      await page.contextMenu(key, 'context-edit-connect');
      const fields = mechanism.fields(name);
      await app.waitFor(async () => (await page.dialogFields(['user'])).user === fields.user, 10000, 'the filled dialog');
      const shown = Object.keys(fields).filter((id) => id !== 'password');
      const expected = Object.fromEntries(shown.map((id) => [id, fields[id]]));
      if (mechanism.keytab()) expected.kerberosKeytab = mechanism.keytab();
      assert.deepEqual(await page.dialogFields([...shown, ...(mechanism.keytab() ? ['kerberosKeytab'] : [])]), expected);
      assert.deepEqual(await page.signInShown(), mechanism.shown(say));
      await page.fillDialog({}, 'cancel');
    });
  });
}

test('the sign-in rows in English', { skip }, async (t) => {
  const app = await App.start({ config: configIn('en'), env: kerberosEnv() });
  t.after(() => app.stop());
  const { page } = app;
  const say = texts('en');
  for (const kind of Object.keys(mechanisms)) {
    await fillNew(app, kind, `${kind} in English`);
    assert.deepEqual(await page.signInShown(), mechanisms[kind].shown(say));
    assert.deepEqual(await page.cutTexts(), []);
    for (const skin of ['light', 'dark']) {
      await page.showSkin(skin);
      await app.screenshot(`${say.screenshotPrefix}connect-dialog-${kind}-${skin}`);
    }
    await page.showSkin('light');
    await page.fillDialog({}, 'cancel');
  }
  // Back to a password: the user and password rows are called so again.
  await page.click('createConnect');
  await page.fillDialog({ protocol: 'SASL_PLAINTEXT', mechanism: 'GSSAPI' }, null);
  await page.fillDialog({ mechanism: 'SCRAM-SHA-256' }, null);
  assert.deepEqual(await page.signInShown(), {
    kerberos: false, oauth: false, password: true, store: true, user: say.t('connect.dialog.user'), secret: say.t('connect.dialog.password'),
  });
  await page.fillDialog({}, 'cancel');
});
