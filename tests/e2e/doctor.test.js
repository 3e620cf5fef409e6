'use strict';
// The connection doctor in the real window: the connection dialog's test lists each step as it
// ends and names a failure's cause (a closed port, a Kerberos keytab the KDC refuses); a saved
// connection's 诊断 runs the same steps in a dialog of its own. On the auth test node
// (tests/kafka/broker start --auth) with the run's own KDC and token server; screenshots in both
// skins and both languages.

const test = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./app');
const { configIn, texts } = require('./texts');
const { node, kerberos, oauth, authSkip: skip, kerberosEnv } = require('./servers');

const oauthFields = (name) => ({
  name, addr: node.oauthbearer, protocol: 'SASL_PLAINTEXT', mechanism: 'OAUTHBEARER',
  user: oauth.client_id, password: oauth.client_secret, tokenUrl: oauth.token_endpoint, tokenScope: oauth.scope,
});

// The steps' names as the rows show them, in the language `say` speaks.
const named = (say, ...steps) => steps.map((step) => say.t(`doctor.step.${step}`));

async function shoot(app, name) {
  for (const skin of ['light', 'dark']) {
    await app.page.showSkin(skin);
    await app.screenshot(`${name}-${skin}`);
  }
  await app.page.showSkin('light');
}

test('the connection dialog\'s test shows each step and the cause of a failure', { skip }, async (t) => {
  const app = await App.start({ env: kerberosEnv() });
  t.after(() => app.stop());
  const { page } = app;
  const say = texts('zh');

  await t.test('a port nobody listens on: the name resolves, the connection is refused', async () => {
    await page.click('createConnect');
    await page.fillDialog({ name: '关闭的端口', addr: '127.0.0.1:1' }, null);
    const outcome = await page.testConnection();
    assert.equal(outcome.state, 'failed');
    const shown = await page.doctorShown();
    assert.deepEqual(shown.rows.map((row) => [row.name, row.ok]), [[say.t('doctor.step.resolve'), true], [say.t('doctor.step.connect'), false]]);
    assert.equal(shown.rows[1].target, '127.0.0.1:1');
    assert.notEqual(shown.cause, '');
    assert.deepEqual(await page.cutTexts(), []);
    await shoot(app, 'doctor-closed-port');
    await page.fillDialog({}, 'cancel');
  });

  await t.test('a keytab the KDC refuses: the listener answers, the sign-in fails', async () => {
    await page.click('createConnect');
    await page.fillDialog({
      name: '错误的keytab', addr: node.gssapi, protocol: 'SASL_PLAINTEXT', mechanism: 'GSSAPI',
      user: kerberos.client_principal, kerberosKeytab: kerberos.wrong_keytab,
    }, null);
    const outcome = await page.testConnection();
    assert.equal(outcome.state, 'failed');
    const shown = await page.doctorShown();
    const failed = shown.rows.filter((row) => !row.ok).map((row) => row.name);
    assert.deepEqual(failed, named(say, 'login'));
    assert.deepEqual(shown.rows.slice(0, 2).map((row) => row.name), named(say, 'resolve', 'connect'));
    assert.notEqual(shown.cause, '');
    await shoot(app, 'doctor-kerberos-refused');
    await page.fillDialog({}, 'cancel');
  });

  await t.test('a broker that advertises a name this machine cannot reach is named', { skip: !process.env.ZQ_TEST_ELSEWHERE && 'needs ZQ_TEST_ELSEWHERE' }, async () => {
    await page.click('createConnect');
    await page.fillDialog({ name: '内部地址', addr: process.env.ZQ_TEST_ELSEWHERE }, null);
    const outcome = await page.testConnection();
    assert.equal(outcome.state, 'failed');
    const shown = await page.doctorShown();
    const failed = shown.rows.filter((row) => !row.ok);
    assert.deepEqual(failed.map((row) => row.name), named(say, 'advertised'));
    assert.match(failed[0].target, /^nowhere\.invalid:\d+$/);
    // Said once, in the outcome's line or under the steps.
    const said = shown.cause || outcome.text;
    assert.match(said, /nowhere\.invalid/);
    assert.match(said, /advertised\.listeners/);
    await shoot(app, 'doctor-advertised-unreachable');
    await page.fillDialog({}, 'cancel');
  });

  await t.test('an OAuth client the node accepts: every step passes', async () => {
    await page.click('createConnect');
    await page.fillDialog(oauthFields('OAuth诊断'), null);
    assert.deepEqual(await page.testConnection(), { state: 'ok', text: say.native('kConnected') });
    const shown = await page.doctorShown();
    assert.ok(shown.rows.every((row) => row.ok), JSON.stringify(shown.rows));
    const steps = shown.rows.map((row) => row.name);
    for (const step of named(say, 'resolve', 'connect', 'login', 'metadata')) assert.ok(steps.includes(step), step);
    assert.equal(shown.cause, '');
    assert.ok(!JSON.stringify(shown).includes(oauth.client_secret), 'no secret in any step');
    await shoot(app, 'doctor-oauth-passed');
    await page.fillDialog({}, 'cancel');
  });
});

for (const language of ['zh', 'en']) {
  test(`a saved connection's 诊断 runs the doctor in a dialog of its own (${language})`, { skip }, async (t) => {
    const app = await App.start({ env: kerberosEnv(), ...(language === 'en' ? { config: configIn('en') } : {}) });
    t.after(() => app.stop());
    const { page } = app;
    const say = texts(language);
    await page.click('createConnect');
    await page.fillDialog(oauthFields(`saved-${language}`));
    await page.waitCount('connections', 1);
    const key = await page.connectionKey();

    await page.contextMenu(key, 'context-doctor-connect');
    assert.deepEqual(await page.doctorOutcome(), { state: 'ok', text: say.native('kConnected') });
    assert.equal(await page.text('dialogCaption'), say.t('doctor.dialog.caption', { name: `saved-${language}` }));
    const shown = await page.doctorShown();
    assert.ok(shown.rows.length >= 4 && shown.rows.every((row) => row.ok), JSON.stringify(shown.rows));
    assert.deepEqual(await page.cutTexts(), []);
    await shoot(app, `${say.screenshotPrefix}doctor-dialog`);
    await page.fillDialog({}, 'ok');
    assert.equal(await page.isCurrentConnection(), false, 'the doctor opens no connection');
  });
}
