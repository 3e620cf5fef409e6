'use strict';
// The main page's layout, skins, widgets and event wiring, on the real window.

const test = require('node:test');
const assert = require('node:assert/strict');
const { App, By, Key } = require('./app');

// Records the widget events of the page from now on.
const RECORD_EVENTS = `
  window.zqEvents = [];
  for (const id of ['mytabs', 'center-first', 'center-second', 'center-third']) {
    const element = document.getElementById(id);
    for (const type of ['statechange', 'expanded', 'collapsed']) {
      element.addEventListener(type, () => window.zqEvents.push(type + ':' + id));
    }
  }
  document.getElementById('batch-switch').addEventListener('change', () => window.zqEvents.push('change:batch-switch'));`;

test('the main page', async (t) => {
  const app = await App.start();
  t.after(() => app.stop());
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  const events = async () => {
    await new Promise((r) => setTimeout(r, 100));  // posted events arrive on the next turn
    return js('const e = window.zqEvents; window.zqEvents = []; return e;');
  };
  const currentLabels = () => js(
    "return Array.from(document.querySelectorAll('label[current]')).map((l) => l.textContent)");

  await t.test('starts with the centre column closed, the mask shown and the first tabs', async () => {
    assert.deepEqual(await js(`return [
      document.getElementById('frame-center').offsetWidth,
      document.getElementById('splitter-center').hidden,
      document.getElementById('mask').hidden,
      document.getElementById('loading').hidden,
      document.getElementById('batch-file-select').hidden,
      document.getElementById('batch-loading').hidden,
      document.getElementById('load-viewer-data').getAttribute('opt'),
      document.getElementById('debug-consumer').getAttribute('opt'),
      document.getElementById('connect-context').children.length]`),
    [0, true, false, true, true, true, '0', '0', 0]);
    assert.deepEqual(await currentLabels(), ['Topics', 'Partitions']);
    assert.equal(await js("return document.getElementById('batch-switch').switch.value"), 1);
    await app.screenshot('main-light');
  });

  await t.test('tab labels switch panels by mouse', async () => {
    await js(RECORD_EVENTS + "document.getElementById('mask').hidden = true; document.getElementById('frameset').classList.add('center-open');");
    await app.driver.findElement(By.css('#mytabs label[for=center-second]')).click();
    assert.deepEqual(await currentLabels(), ['Brokers', 'Partitions']);
    assert.deepEqual(await events(), ['expanded:center-second', 'collapsed:center-first', 'statechange:mytabs']);
    assert.equal(await js("return document.getElementById('mytabs').tabs.current"), 'center-second');
    assert.equal(await app.driver.findElement(By.id('center-first')).isDisplayed(), false);
    // The current label again: nothing changes and nothing is raised.
    await app.driver.findElement(By.css('#mytabs label[for=center-second]')).click();
    assert.deepEqual(await events(), []);
  });

  await t.test('tab keys move between labels and stop at the ends', async () => {
    const keys = [
      { key: Key.HOME, want: 'Topics', raised: true },
      { key: Key.ARROW_LEFT, want: 'Topics', raised: false },
      { key: Key.ARROW_RIGHT, want: 'Brokers', raised: true },
      { key: Key.END, want: 'Groups', raised: true },
      { key: Key.ARROW_RIGHT, want: 'Groups', raised: false },
      // The driver cannot send Tab with Control held: these two are dispatched in the page.
      { ctrlTab: { shiftKey: true }, want: 'Brokers', raised: true },
      { ctrlTab: { shiftKey: false }, want: 'Groups', raised: true },
    ];
    await js("document.getElementById('mytabs').focus()");
    await events();
    for (const row of keys) {
      if (row.ctrlTab) {
        await js(`document.getElementById('mytabs').dispatchEvent(new KeyboardEvent('keydown',
          { key: 'Tab', ctrlKey: true, shiftKey: ${row.ctrlTab.shiftKey}, bubbles: true }))`);
      } else {
        await app.driver.actions().sendKeys(row.key).perform();
      }
      assert.equal((await currentLabels())[0], row.want);
      assert.equal((await events()).includes('statechange:mytabs'), row.raised, row.want);
    }
    // Set by a script: no notification.
    await js("document.getElementById('mytabs').tabs.current = 'center-first'");
    assert.equal((await currentLabels())[0], 'Topics');
    assert.equal((await events()).includes('statechange:mytabs'), false);
  });

  await t.test('the switch gives integers and follows mouse and keys', async () => {
    await app.driver.findElement(By.css('.right-tabs label[for=right-forth]')).click();
    const value = () => js("return document.getElementById('batch-switch').switch.value");
    const option = (v) => app.driver.findElement(By.css(`#batch-switch .option[value="${v}"]`));
    await js('Zq.batch.switchMode = () => {};');
    await option(2).click();
    assert.equal(await value(), 2);
    assert.deepEqual(await events(), [], 'a change by mouse posts nothing');
    await option(2).click();
    assert.equal(await value(), 2);
    await js("document.getElementById('batch-switch').focus()");
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    assert.equal(await value(), 2);
    assert.deepEqual(await events(), [], 'Right on the last option stays');
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    assert.equal(await value(), 1);
    assert.deepEqual(await events(), ['change:batch-switch']);
    await js("document.getElementById('batch-switch').switch.value = 2");
    assert.equal(await value(), 2);
    await js("document.getElementById('batch-switch').switch.value = 9");
    assert.equal(await js("return document.getElementById('batch-switch').switch.value === undefined"), true);
    await js("document.getElementById('batch-switch').switch.value = 1");
  });

  await t.test('handlers reach elements added later, and the context menu is filled first', async () => {
    await js(`
      window.zqSeen = [];
      Zq.connections.open = (id, name) => window.zqSeen.push(['open', id, name]);
      Zq.context.fill = (item) => {
        window.zqSeen.push(['menu', item.getAttribute('opt')]);
        document.getElementById('connect-context').innerHTML =
          '<li id="context-connect" opt="' + item.getAttribute('opt') + '">连接</li>';
      };
      const li = document.createElement('li');
      li.setAttribute('opt', 'k1');
      li.setAttribute('name', 'later');
      li.textContent = 'later';
      document.getElementById('connect-list').append(li);`);
    const item = await app.driver.findElement(By.css('#connect-list li[opt=k1]'));
    await item.click();
    // The driver's right click ends in a left click of the item: the page gets the right
    // button's own event instead.
    await js(`const box = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        button: 2, clientX: box.left + 20, clientY: box.top + 10 }));`, item);
    assert.equal(await app.driver.findElement(By.id('connect-context')).isDisplayed(), true);
    await app.driver.findElement(By.id('context-connect')).click();
    assert.deepEqual(await js('return window.zqSeen'),
      [['open', 'k1', 'later'], ['menu', 'k1'], ['open', 'k1', 'later']]);
    assert.equal(await app.driver.findElement(By.id('connect-context')).isDisplayed(), false);
  });

  await t.test('the skin menu re-colours the open page at once; the bubble stays white', async () => {
    const colours = () => js(`return [
      document.documentElement.getAttribute('theme'),
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.getElementById('bubble')).getPropertyValue('--shape-color').trim()]`);
    assert.deepEqual(await colours(), ['light', 'rgb(255, 255, 255)', '#FFF']);
    await app.driver.findElement(By.id('skin')).click();
    await app.driver.findElement(By.css('#skin menu li[opt=dark]')).click();
    assert.deepEqual(await colours(), ['dark', 'rgb(50, 50, 50)', '#FFF']);
    assert.equal(await js('return Zq.config.skin'), 'dark');
    await app.driver.wait(async () => /Skin\s*=\s*dark/.test(app.file('config.ini') || ''), 5000);
    await js(`
      const bubble = document.getElementById('bubble');
      bubble.querySelector('textarea').value = 'a message value';
      bubble.bubble.popupBelow(document.querySelector('#partitions thead th:nth-child(3)'));`);
    await app.driver.findElement(By.css('.right-tabs label[for=right-first]')).click();
    await js(`document.getElementById('bubble').bubble.popupBelow(document.querySelector('#partitions thead th:nth-child(3)'))`);
    await app.screenshot('main-dark-with-bubble');
    // A dialog takes the skin too.
    await app.start('alert', '深色');
    const dialog = await app.dialog();
    await app.screenshot('dialog-dark');
    await dialog.press('ok');
    await app.result();
    await app.driver.findElement(By.id('skin')).click();
    await app.driver.findElement(By.css('#skin menu li[opt=light]')).click();
    assert.deepEqual(await colours(), ['light', 'rgb(255, 255, 255)', '#FFF']);
  });

  await t.test('the bubble rebuilds its shape only when its size changes', async () => {
    const rebuilt = () => js("return document.getElementById('bubble').bubble.rebuilt");
    await js("document.getElementById('bubble').bubble.popupBelow(document.getElementById('refresh-partition'))");
    const before = await rebuilt();
    await js("document.getElementById('bubble').bubble.paint()");
    assert.equal(await rebuilt(), before);
    await js("document.getElementById('bubble').style.width = '500px'");
    await app.driver.wait(async () => (await rebuilt()) === before + 1, 5000);
    await js("document.getElementById('bubble').style.width = ''; document.getElementById('bubble').bubble.close()");
  });

  await t.test('a long message scrolls inside a dialog that fits the window', async () => {
    await app.start('error', '<script>alert(1)</script> & '.repeat(2000));
    const dialog = await app.dialog();
    assert.match(dialog.text, /^<script>alert\(1\)<\/script> & /);
    const size = await js(`
      const frame = document.querySelector('dialog.popup-dialog iframe');
      return [frame.offsetHeight, window.innerHeight, frame.contentDocument.querySelector('.popup-body').scrollHeight > frame.offsetHeight];`);
    assert.ok(size[0] <= size[1] - 80, `dialog ${size[0]} in a window of ${size[1]}`);
    assert.equal(size[2], true);
    await app.screenshot('dialog-long-text');
    await dialog.press('ok');
    await app.result();
  });

  await t.test('renders 10,000 topics and 999 viewer rows quickly (printed, not asserted)', async (st) => {
    const topicsMs = await js(`
      const names = Array.from({ length: 10000 }, (_, i) => 'topic-' + i + '-<b>x</b>');
      const start = performance.now();
      document.getElementById('topics').replaceChildren(...names.map(Zq.cluster.topicItem));
      document.getElementById('topics').offsetHeight;  // layout included
      return performance.now() - start;`);
    assert.equal(await js("return document.querySelectorAll('#topics li').length"), 10000);
    assert.equal(await js("return document.querySelector('#topics li').textContent"), ' topic-0-<b>x</b>');
    // Each row arrives as its own call, as the native side delivers them.
    const rows = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const row = (i) => JSON.stringify({ Offset: i, Partition: 0, Timestamp: '2026-01-01 00:00:00', Key: 'k' + i, Value: '' });
      let longest = 0;
      let i = 0;
      const start = performance.now();
      const next = () => {
        const t0 = performance.now();
        CB_loadViewerData(row(i));
        longest = Math.max(longest, performance.now() - t0);
        if (++i < 999) setTimeout(next, 0); else { document.body.offsetHeight; done([performance.now() - start, longest]); }
      };
      next();`);
    st.diagnostic(`10,000 topics rendered in ${topicsMs.toFixed(0)} ms (target <= 300 ms)`);
    // The total is paced by the timer between calls; what blocks input is the longest single row.
    st.diagnostic(`999 viewer rows, each its own task: the longest took ${rows[1].toFixed(2)} ms`);
    console.log(`# speed: 10,000 topics rendered in ${topicsMs.toFixed(0)} ms; 999 viewer rows, longest single row ${rows[1].toFixed(2)} ms`);
    assert.equal(await js("return document.querySelector('#data-list tbody tr').cells[1].textContent"), '998');
    await js("document.getElementById('topics').replaceChildren(); document.querySelector('#data-list tbody').replaceChildren();");
  });

  await t.test('screenshots of each dialog', async () => {
    for (const [fn, args] of [['alert', ['信息内容']], ['warning', ['警告内容']], ['error', ['错误内容']], ['confirm', ['确定删除吗？']]]) {
      await app.start(fn, ...args);
      const dialog = await app.dialog();
      await app.screenshot(`dialog-${fn}`);
      await dialog.close();
      await app.result();
    }
  });
});
