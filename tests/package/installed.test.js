'use strict';
// The program as installed by its Debian package (/usr/bin/zelquarin), started by an ordinary
// user who may not write there: its files go to the user's XDG directories. tests/package/run
// installs the package and runs this as that user.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('../e2e/app');

const executable = '/usr/bin/zelquarin';
const home = process.env.HOME;
const configDir = path.join(home, '.config/zelquarin');
const stateDir = path.join(home, '.local/state/zelquarin');
const version = process.env.ZQ_PACKAGE_VERSION;

const firstStart =
  '[general]\r\n' +
  'Label = 生产环境,QA环境,测试环境,本地环境\r\n' +
  'Skin  = light\r\n' +
  '\r\n';

const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);
const listed = (app) => app.page.texts('connectionName');

test('the installed program keeps its files in the user\'s directories', async (t) => {
  assert.notEqual(process.getuid(), 0, 'run as an ordinary user: root may write anywhere');
  assert.equal(fs.existsSync(configDir), false, 'a fresh user');

  await t.test('a first start writes the four-line file under XDG_CONFIG_HOME', async () => {
    const app = await App.start({ executable });
    try {
      assert.equal(read(path.join(configDir, 'config.ini')), firstStart);
      assert.equal(fs.existsSync('/usr/bin/config.ini'), false);
      // The session's first log line names the version and where the files are.
      const log = read(path.join(stateDir, 'log.txt'));
      const first = log.split('\r\n')[0];
      assert.match(first, new RegExp(`Zelquarin ${version.replaceAll('.', '\\.')}，`));
      assert.ok(first.includes(path.join(configDir, 'config.ini')), first);
      // ... and the librdkafka inside the program, with what Kafka 4 and secured clusters need.
      const library = /librdkafka (\d+)\.(\d+)\.(\d+) \(([^)]*)\)$/.exec(first);
      assert.ok(library, first);
      assert.ok(Number(library[1]) * 1e6 + Number(library[2]) * 1e3 + Number(library[3]) >= 2006001, first);
      for (const feature of ['ssl', 'sasl_scram', 'sasl_gssapi', 'sasl_oauthbearer', 'zstd', 'lz4', 'snappy']) {
        assert.ok(library[4].split(', ').includes(feature), `${feature} in ${first}`);
      }

      await app.page.createConnection({ name: '安装后的连接', addr: '127.0.0.1:44092', label: '本地环境' });
      await app.waitFor(async () => (await listed(app)).length === 1, 20000, 'the saved connection');
      await app.quit();
    } finally {
      await app.stop();
    }
    assert.match(read(path.join(configDir, 'config.ini')), /Name {4}= 安装后的连接\r\n/);
  });

  await t.test('a connection saved there is listed again after a restart', async () => {
    const app = await App.start({ executable });
    try {
      assert.deepEqual(await listed(app), ['安装后的连接']);
    } finally {
      await app.stop();
    }
  });
});

test('a configuration directory that cannot be made is told, and the window still opens', async () => {
  // /proc refuses new directories, whoever asks.
  process.env.XDG_CONFIG_HOME = '/proc/zq-nowhere';
  let app;
  try {
    app = await App.start({ executable });
    const dialog = await app.page.dialog();
    assert.match(dialog.text, /config\.ini 未能加载，本次运行不会保存设置: mkdir \/proc\/zq-nowhere\/zelquarin\//);
    await dialog.press('ok');
    assert.deepEqual(await listed(app), []);
  } finally {
    delete process.env.XDG_CONFIG_HOME;
    if (app) await app.stop();
  }
});
