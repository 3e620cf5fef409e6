'use strict';
// Whole journeys a user makes, on the real window and the real broker: a connection from its
// creation to its deletion, through the cluster views and every panel, in Chinese and in English.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./app');
const { LANGUAGES, texts } = require('./texts');

const brokers = process.env.ZQ_TEST_BROKERS;

// Reads `count` messages of the topic in the group, which commits where it stopped.
function consume(group, topic, count) {
  execFileSync('kcat', ['-b', brokers, '-G', group, '-X', 'auto.offset.reset=earliest',
    '-c', String(count), '-e', topic], { stdio: ['ignore', 'ignore', 'ignore'] });
}

// The same journey in each language of the window: Chinese as the program starts, English chosen
// in the title bar's menu first, as a user does.
for (const language of LANGUAGES) {
  const say = texts(language);
  test(`a connection from creation to deletion (${language})`, { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
    const app = await App.start();
    t.after(() => app.stop());
    const { page } = app;
    const run = Date.now().toString(36);
    const name = `本地<b>集群</b>${run}`;
    const topic = `e2e-${run}`;
    const testing = say.t('connect.dialog.label.test');
    let key;

    // Each panel in both skins, in each language; no text of the catalogues may be cut there.
    const shoot = (label) => app.screenshotsInBothSkins(`${say.screenshotPrefix}${label}`);
    // The dialogs and the other panels, in English only: its words are longer than the Chinese
    // ones the layout was made for (the Chinese ones have their screenshots in pages.test.js,
    // dialogs.test.js, groups.test.js and topic_config.test.js).
    const shootEnglish = (label) => (language === 'en' ? shoot(label) : undefined);
    // A message dialog: its caption says its kind, its text is `text` whole; then its OK button.
    const acknowledge = async (kind, text, shot) => {
      const dialog = await page.dialog();
      assert.deepEqual([dialog.caption, dialog.text], [say.t(`dialog.${kind}`), text]);
      if (shot) await shootEnglish(shot);
      await dialog.press('ok');
    };

    if (language !== 'zh') {
      await t.test('choose the language in the title bar\'s menu', async () => {
        await page.chooseLanguage(language);
        await app.waitFor(async () => (await page.language())[0] === language, 10000, 'the window in the chosen language');
      });
    }

    await t.test('create a connection', async () => {
      assert.equal(await page.text('createConnect'), say.t('main.connect.new'));
      await page.click('createConnect');
      // Empty fields are refused with a warning; the dialog stays.
      await page.fillDialog({ name: '' });
      await acknowledge('warning', say.t('connect.dialog.name.missing'), 'dialog-name-missing');
      await page.fillDialog({ name, addr: brokers, version: 'V2.6.0.0', label: testing }, null);
      assert.equal(await page.text('dialogCaption'), say.t('connect.dialog.caption.new'));
      await shootEnglish('dialog-new-connection');
      await page.fillDialog({});
      await page.waitCount('connections', 1);
      key = await page.connectionKey();
      assert.equal(await page.text('connectionName'), name, 'the name is shown as text');
      assert.equal(await page.text('connectionLabel'), testing);
    });

    await t.test('open it and see topics, brokers and groups', async () => {
      await page.openConnection();
      await page.waitText('connectName', name);
      assert.equal(await page.hidden('loading'), true);
      assert.equal(await page.width('centre'), 300);
      await page.openTab('brokers');
      assert.match(await page.text('brokers'), /^ \[\d+\] 127\.0\.0\.1:\d+$/);
      await page.openTab('groups');
      await page.openTab('topics');
    });

    await t.test('create a topic and open it', async () => {
      await page.click('createTopic');
      // A name the cluster refuses: its error comes over the dialog, which stays.
      const refused = `${topic} refused`;
      await page.fillDialog({ 'topic-name': refused });
      await app.waitFor(async () => (await page.openDialogs({ open: true })) === 2, 20000, 'the error');
      const error = await page.dialog();
      assert.equal(error.caption, say.t('dialog.error'));
      assert.ok(error.text.includes(refused), error.text);
      await shootEnglish('dialog-error');
      await error.press('ok');
      await page.fillDialog({ 'topic-name': topic }, null);
      assert.equal(await page.text('dialogCaption'), say.t('topic.dialog.caption'));
      await shootEnglish('dialog-new-topic');
      await page.fillDialog({});
      await app.waitFor(async () => (await page.attribute('topics', 'opt')) === topic, 20000, 'the new topic first');
      await page.openTopic(topic);
      await page.waitRows('partitions', 1, 20000, 'the partitions table');
      const [row] = await page.rows('partitions');
      assert.equal(row[0], '0');
      assert.equal(await page.text('topicName'), topic);
      assert.equal(await page.hidden('mask'), true);
      await shoot('panel-partitions');
    });

    const value = '{"a":1,"html":"<img src=x onerror=window.zqRan=1>"}';
    await t.test('produce one message', async () => {
      await page.openTab('debug');
      await page.click('produce');
      await acknowledge('warning', say.t('debug.value.missing'), 'dialog-value-missing');
      await page.type('producerKey', '<script>window.zqRan=1</script>');
      await page.setValue('producerValue', value);
      await page.setValue('producerHeaders', 'trace=<b>1</b>\nempty=');
      await page.click('produce');
      await app.waitFor(async () => (await page.text('producerInfo')).startsWith(say.start('debug.produced')), 20000, 'the producer\'s log');
      assert.equal(await page.text('producerInfo'), say.t('debug.produced', { partition: 0, offset: 0 }));
      await shoot('panel-debug');
    });

    await t.test('load it in the viewer, open its bubble and export it', async () => {
      await page.openTab('data');
      await page.click('viewerStart');
      await page.waitRows('viewer', 1, 20000, 'the viewer row');
      const [row] = await page.rows('viewer');
      assert.deepEqual(row.slice(0, 3), ['0', '0', '<script>window.zqRan=1</script>']);
      assert.match(row[3], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
      await page.waitText('viewerStart', say.t('tool.start'), 20000, 'the viewer to end');
      await page.click('viewerRowCell');
      await app.waitFor(() => page.bubbleShown(), 20000, 'the bubble');
      assert.equal(await page.bubbleValue(), JSON.stringify(JSON.parse(value), null, 2));
      assert.equal(await page.text('bubbleHeadersTitle'), say.t('viewer.headers.title', { count: 2 }));
      assert.deepEqual(await page.bubbleHeaders(), [
        { name: 'trace', value: '<b>1</b>', isNull: false },
        { name: 'empty', value: '', isNull: false },
      ]);
      await shoot('panel-data');
      await page.closeBubble();

      const file = path.join(app.dir, 'viewer export.txt');
      await app.answerFiles(file);
      await page.click('viewerOutput');
      await acknowledge('info', say.t('config.file.exported'), 'dialog-exported');
      assert.equal(fs.readFileSync(file, 'utf8'), `${value}\n`);
      const request = (await app.fileRequests()).pop();
      assert.deepEqual([request.mode, request.caption], ['save', say.t('file.saveAs')]);
      assert.match(request.path, /\/viewer\.txt$/);
    });

    await t.test('run the test consumer and see a new message arrive', async () => {
      await page.openTab('debug');
      // In the page's group (zelquarin) the test consumer would start where the viewer's marks
      // are and show the old message first: a group of its own starts at the newest.
      await page.setValue('consumerGroup', `e2e-${run}`);
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.running'));
      await page.setValue('producerValue', 'a live message of some length');
      // The group takes a moment to get its partition: one more message each second until one
      // arrives.
      await app.waitFor(async () => {
        if ((await page.rows('consumer')).length > 0) return true;
        await page.click('produce');
        return false;
      }, 30000, 'a message in the test consumer', 1000);
      const [row] = await page.rows('consumer');
      assert.equal(row[2], 'a live message ...');
      await shootEnglish('panel-debug-running');
      await page.click('consumer');
      await page.waitText('consumer', say.t('tool.start'));
    });

    await t.test('write a batch from text and from a file', async () => {
      await page.openTab('import');
      await page.setValue('batchText', 'one\ntwo\nthree');
      await page.click('batchStart');
      await acknowledge('info', say.t('batch.text.done'), 'dialog-batch-written');
      await app.waitFor(async () => !(await page.disabled('batchStart')), 20000, 'the start button');
      assert.equal(await page.value('batchText'), '');

      const file = path.join(app.dir, 'lines.txt');
      fs.writeFileSync(file, Array.from({ length: 12000 }, (_, i) => `line ${i}`).join('\n'));
      await page.click('batchOption', 2);
      assert.equal(await page.hidden('batchFileSelect'), false);
      await app.answerFiles(file);
      await page.click('batchOpenFile');
      await app.waitFor(async () => (await page.value('batchFile')) === file, 20000, 'the chosen file');
      await page.click('batchStart');
      await acknowledge('info', say.t('batch.file.done'));
      assert.deepEqual([await page.value('batchProgress'), await page.property('batchProgress', 'max')], [12000, 12000]);
      assert.equal(await page.value('batchFile'), '');
      await shoot('panel-import');
      // Three text lines, the file's lines and the test messages before them.
      await page.openTab('partitions');
      await page.click('refreshPartitions');
      await app.waitFor(async () => Number((await page.rows('partitions'))[0][3]) >= 12005, 20000, 'the new offsets');
    });

    await t.test('see the topic\'s settings and a group that read it', async () => {
      const end = Number((await page.rows('partitions'))[0][3]);
      await page.openTab('config');
      const setting = async (setting) => (await page.rows('config')).find((cells) => cells[0] === setting);
      await app.waitFor(async () => (await setting('cleanup.policy')) !== undefined, 20000, 'the settings table');
      assert.deepEqual(await setting('cleanup.policy'), ['cleanup.policy', 'delete',
        say.t('config.source.DEFAULT_CONFIG'), say.t('config.yes'), say.t('config.no'), say.t('config.no')]);
      await shootEnglish('panel-config');

      const group = `e2e-read-${run}`;
      consume(group, topic, 3);
      // The Groups list is read as the connection opens: closed and opened again, it holds the
      // new group.
      await page.contextMenu(key, 'context-disconnect');
      await app.waitFor(async () => !(await page.isConnected()), 10000, 'the connection to close');
      await page.openConnection(key);
      await page.openTab('groups');
      await app.waitFor(() => page.exists('group', group), 20000, 'the group in the list');
      await page.openGroup(group);
      await page.waitRows('groupPartitions', 1, 20000, 'the group partitions');
      assert.deepEqual(await page.rows('groupPartitions'), [[topic, '0', '3', String(end), String(end - 3), '']]);
      assert.deepEqual(await page.rows('groupTopics'), [[topic, String(end - 3)]]);
      assert.deepEqual([await page.text('groupName'), await page.text('groupState')], [group, 'Empty']);
      await shootEnglish('panel-group');
      await page.openTab('topics');
    });

    await t.test('export and import the configuration', async () => {
      const backup = path.join(app.dir, 'backup.ini');
      await app.answerFiles(backup);
      await page.click('outputConfig');
      await acknowledge('info', say.t('config.file.exported'));
      assert.match(fs.readFileSync(backup, 'utf8'), new RegExp(key));
      const request = (await app.fileRequests()).pop();
      assert.deepEqual([request.ext, request.caption], ['ini', say.t('file.saveAs')]);
      assert.match(request.path, /\/Zelquarin_config_bak$/);
      await app.answerFiles(backup);
      await page.click('inputConfig');
      await acknowledge('info', say.t('config.file.imported'), 'dialog-config-imported');
      assert.equal((await app.fileRequests()).pop().caption, say.t('config.file.import.caption'));
    });

    await t.test('edit and delete the connection', async () => {
      const production = say.t('connect.dialog.label.production');
      await page.contextMenu(undefined, 'context-edit-connect');
      const fields = await page.dialogFields(['name', 'addr', 'version', 'label']);
      assert.deepEqual(fields, { name, addr: brokers, version: 'V2.6.0.0', label: testing });
      assert.equal(await page.text('dialogCaption'), say.t('connect.dialog.caption.edit'));
      await shootEnglish('dialog-edit-connection');
      await page.fillDialog({ label: production });
      await page.waitText('connectionLabel', production);
      assert.equal(await page.isConnected(), true);
      assert.equal(await page.text('connectName'), name);

      await page.rightClick('connections');
      // The open connection's menu: disconnect, edit, diagnose, a rule, delete.
      assert.deepEqual(await page.texts('contextItems'), ['disconnect', 'edit', 'doctor', null, 'delete']
        .map((entry) => (entry === null ? '' : say.t(`connect.context.${entry}`))));
      await shootEnglish('context-menu');
      await page.click('contextEntry', 'context-delete-connect');
      let dialog = await page.dialog();
      assert.deepEqual([dialog.caption, dialog.text], [say.t('connect.delete.caption'), say.t('connect.delete.text')]);
      await shootEnglish('dialog-delete');
      await dialog.press('cancel');
      assert.equal(await page.count('connections'), 1);
      await page.contextMenu(undefined, 'context-delete-connect');
      dialog = await page.dialog();
      await dialog.press('ok');
      await page.waitCount('connections', 0);
      assert.doesNotMatch(app.file('config.ini'), new RegExp(key));
      // Nothing that came from outside ran as script.
      assert.equal(await page.js('return window.zqRan === undefined'), true);
    });
  });
}

// The page gives the viewer and the test consumer the same group: a viewer run that has ended
// must leave the topic's one partition to the test consumer started next.
test('the test consumer after a viewer run, in the group the page gives both', { skip: !brokers && 'needs ZQ_TEST_BROKERS' }, async (t) => {
  const app = await App.start({
    config: '[general]\r\nLabel = 测试环境\r\nSkin  = light\r\n\r\n[connect]\r\n\r\n'
      + `[connect.shared]\r\nName    = shared\r\nAddr    = ${brokers}\r\nVersion = \r\nLabel   = \r\n\r\n`,
  });
  t.after(() => app.stop());
  const { page } = app;
  const topic = `e2e-shared-${Date.now().toString(36)}`;
  const produce = (value) => execFileSync('kcat', ['-b', brokers, '-t', topic, '-P'], { input: `${value}\n` });
  const consumerValues = async () => (await page.rows('consumer')).map((cells) => cells[2]);
  produce('first');  // makes the topic, with one partition

  await page.clickConnection('shared');
  await app.waitFor(() => page.exists('topic', topic), 20000, 'the topic list');
  await page.openTopic(topic);
  assert.equal(await page.value('consumerGroup'), 'zelquarin');

  for (let i = 0; i < 10; ++i) {
    await page.openTab('data');
    await page.click('viewerStart');
    await page.waitText('viewerStart', '启动', 20000, `viewer run ${i} to end`);
    await page.openTab('debug');
    await page.click('consumer');
    await page.waitText('consumer', '已启动');
    const live = `live-${i}`;
    produce(live);
    await app.waitFor(async () => (await consumerValues()).includes(live), 30000, `${live} in the test consumer`);
    await page.click('consumer');
    await page.waitText('consumer', '启动');
  }
});
