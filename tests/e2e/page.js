// The main window as the tests see it: every selector of the pages lives here, with the common
// actions (create and open a connection, open a tab or a topic, read a table, answer a dialog).
// The tests name the parts (page.click('topic', name)) and never write a selector themselves.
'use strict';

const assert = require('node:assert/strict');
const { By, Key, until } = require('selenium-webdriver');

// The right column's and the centre column's tabs, by what they show.
const TABS = {
  topics: '#mytabs label[for=center-first]',
  brokers: '#mytabs label[for=center-second]',
  groups: '#mytabs label[for=center-third]',
  partitions: '.right-tabs label[for=right-first]',
  config: '.right-tabs label[for=right-fifth]',
  data: '.right-tabs label[for=right-second]',
  debug: '.right-tabs label[for=right-third]',
  import: '.right-tabs label[for=right-forth]',
};

// The tables of the right column, by what they list.
const TABLES = {
  partitions: '#partitions tbody',
  config: '#topic-config tbody',
  viewer: '#data-list tbody',
  find: '#find-list tbody',
  consumer: '#consumer-data tbody',
  groupMembers: '#group-members tbody',
  groupTopics: '#group-topics tbody',
  groupPartitions: '#group-partitions tbody',
  groupSnapshots: '#group-snapshots tbody',
  // Inside a dialog that changes the cluster: its preview.
  preview: '#preview-table tbody',
};

const SELECTORS = {
  // The title bar.
  createConnect: '#create-connect',
  inputConfig: '#input-config',
  outputConfig: '#output-config',
  skinButton: '#skin',
  skinOption: (name) => `#skin menu li[opt=${name}]`,
  languageButton: '#language',
  languageOption: (name) => `#language menu li[opt=${name}]`,

  // The columns, the mask over the right one and the loading box.
  frameset: '#frameset',
  centre: '#frame-center',
  centreSplitter: '#splitter-center',
  mask: '#mask',
  loading: '#loading',
  loadingText: '#loading p',

  // The connection list, its heading and its context menu.
  connectionsHeading: '#frame-left h3',
  connectionList: '#connect-list',
  connections: '#connect-list li',
  connection: (key) => `#connect-list li[opt="${key}"]`,
  connectionName: '#connect-list li h4',
  connectionLabel: '#connect-list li p',
  connectionIcon: '#connect-list li .ico_left',
  connectionLock: (key) => `#connect-list li[opt="${key}"] .ico_lock`,
  connectionReadOnly: (key) => `#connect-list li[opt="${key}"] .ico_readonly`,
  contextMenu: '#connect-context',
  contextItems: '#connect-context > *',
  contextEntry: (id) => `#connect-context #${id}`,

  // The centre column: the open connection's name, its lists and their tabs.
  connectName: '#connect-name',
  createTopic: '#create-topic',
  centreTabs: '#mytabs',
  centrePanel: (id) => `#${id}`,
  tab: (name) => TABS[name],
  currentTabs: 'label[current]',
  topicList: '#topics',
  topics: '#topics li',
  topic: (name) => `#topics li[opt="${name}"]`,
  currentTopics: '#topics li.current',
  brokers: '#brokers li',
  groupList: '#groups',
  groups: '#groups li',
  group: (name) => `#groups li[opt="${name}"]`,
  currentGroups: '#groups li.current',

  // The right column's group panel, in place of the topic's name and tabs while a group is open.
  groupPanel: '#group-panel',
  groupName: '#group-name',
  groupState: '#group-state',
  groupMemberCount: '#group-member-count',
  refreshGroup: '#refresh-group',
  // The group's writes and the snapshots of its resets, each with its undo.
  groupReset: '#group-reset',
  groupDeleteOffsets: '#group-delete-offsets',
  groupDelete: '#group-delete',
  groupSnapshotsNone: '#group-snapshots-none',
  groupSnapshotsTable: '#group-snapshots',
  snapshotUndo: (name) => `#group-snapshots .snapshot-undo[opt="${name}"]`,
  // The topic's writes on its partitions tab, and a setting's row on the settings tab.
  topicAddPartitions: '#topic-add-partitions',
  topicEmpty: '#topic-empty',
  topicDelete: '#topic-delete',
  configRow: (name) => `#topic-config tbody tr[data-name="${name}"] td`,
  // Inside a dialog that changes the cluster: the line over its preview, and what a setting's
  // new value sends.
  changeNote: '#change-note',
  okButton: '#ok',
  settingSent: '#setting-sent',
  rightTabs: '.right-tabs',
  // The filter boxes above the lists, and the items of a list, shown or filtered out.
  filter: (list) => ({ topics: '#topics-filter', groups: '#groups-filter' })[list],
  listItems: (list) => ({ topics: '#topics li', groups: '#groups li' })[list],

  // The right column: the topic's name and its partitions.
  topicName: '#topic-name',
  refreshPartitions: '#refresh-partition',
  refreshConfig: '#refresh-topic-config',
  // Elements that markup in a setting's value would have made.
  configMarkup: '#topic-config tbody b, #topic-config tbody img',
  partitionHeader: (n) => `#partitions thead th:nth-child(${n})`,
  table: (name) => TABLES[name],
  rows: (table) => TABLES[table] && `${TABLES[table]} tr`,

  // The data panel and the bubble of a message's value.
  viewerStart: '#load-viewer-data',
  viewerOutput: '#viewer-output',
  viewerRowCell: '#data-list tbody tr td',
  bubble: '#bubble',
  bubbleText: '#bubble-plaintext',
  bubbleHeaders: '#bubble-headers',
  bubbleSchema: '#bubble-schema',
  bubbleHeadersTitle: '#bubble-headers .bubble-headers-title',
  bubbleHeaderRows: '#bubble-headers tbody tr',
  viewerConditions: '#viewer-conditions',
  // A search's row of where it starts and stops (each field by the setting it holds), its line,
  // its list and its headings.
  findField: (name) => ({
    start: '#find-start', count: '#find-count', partition: '#find-partition', offset: '#find-offset',
    time: '#find-time', group: '#find-group', end: '#find-end', endTime: '#find-end-time',
    endOffset: '#find-end-offset', endCount: '#find-end-count', partitions: '#find-partitions',
    limit: '#find-limit', format: '#find-format',
  })[name],
  findShownFields: '#find-row > input:not([hidden]), #find-row > select',
  findLine: '#find-line',
  findContinue: '#find-continue',
  findDetail: '#find-detail summary',
  findRanges: '#find-ranges',
  findList: '#find-list',
  findRowCell: '#find-list tbody tr td',
  findHeading: (column) => `#find-list th[data-sort="${column}"]`,

  // The debugging panel.
  producerKey: '#debug-producer-key',
  producerValue: '#debug-producer-value',
  producerHeaders: '#debug-producer-headers',
  producerSubject: '#debug-producer-subject',
  produce: '#debug-producer',
  producerInfo: '#debug-producer-info',
  consumerGroup: '#debug-consumer-groupid',
  consumer: '#debug-consumer',

  // The import panel.
  batchSwitch: '#batch-switch',
  batchOption: (value) => `#batch-switch .option[value="${value}"]`,
  batchText: '#batch-plaintext',
  batchFileSelect: '#batch-file-select',
  batchFile: '#batch-file',
  batchOpenFile: '#batch-file-select .openfile',
  batchStart: '#batch-start-btn',
  batchProgress: '#batch-loading',
  viewerProgress: '#viewer-loading',

  // The modal dialogs over the page, and what is inside a dialog's frame.
  dialogs: 'dialog.popup-dialog',
  openDialogs: 'dialog.popup-dialog[open]',
  dialogCaption: '.dialog-caption span',
  dialogFrame: 'iframe',
  dialogClose: '.dialog-close',
  dialogIcon: '#icon',
  dialogText: '#text',
  dialogBody: '.popup-body',
  dialogField: (id) => `#${id}`,
  dialogButton: (id) => `#${id}`,

  // Inside the connection dialog: the blocks each protocol shows, the host name switch and its
  // warning, the file choices and the outcome of a test.
  securityBlock: (name) => ({
    sasl: '#sasl-block', tls: '#tls-block', secret: '#secret-block', kerberos: '#kerberos-block', oauth: '#oauth-block',
  })[name],
  verifyHostOption: (value) => `#verifyHost .option[value="${value}"]`,
  verifyHostChecked: '#verifyHost .option[checked]',
  verifyHostWarning: '#verify-host-warning',
  readOnlyOption: (value) => `#readOnly .option[value="${value}"]`,
  readOnlyChecked: '#readOnly .option[checked]',
  chooseFile: (id) => `.openfile[for="${id}"]`,
  // The schema registry's group: the label of its address, its login (once it has one), its TLS
  // settings (for an https address) and the warning of its host name switch.
  registryHeading: '#registry-block .form-group td',
  registryLoginBlock: '#registry-login-block',
  registryTlsBlock: '#registry-tls-block',
  registryVerifyHostOption: (value) => `#registryVerifyHost .option[value="${value}"]`,
  registryVerifyHostWarning: '#registry-verify-host-warning',
  testConnect: '#test',
  testResult: '#test-result',
  doctorSteps: '#doctor-steps',
  doctorCause: '#doctor-cause',

  // Inside the password dialog before an open.
  passwordPrompt: '#prompt',
  passwordField: '#secret',
};

// Markup from outside would have made these, in the page (group names) or in a dialog (texts).
const MARKUP_MADE = '#groups img, #groups b, #group-panel img, #group-panel b, #text img, #text b, #bubble-headers img, #bubble-headers b';

class Page {
  constructor(app) {
    this.app = app;
    this.driver = app.driver;
  }

  selector(part, ...args) {
    const found = SELECTORS[part];
    if (found === undefined) throw new Error(`the page has no part ${part}`);
    const selector = typeof found === 'function' ? found(...args) : found;
    if (selector === undefined) throw new Error(`the page has no ${part} ${args.join(' ')}`);
    return selector;
  }

  js(script, ...args) {
    return this.driver.executeScript(script, ...args);
  }

  // Runs `script` with the part's element as `element` (null when there is none).
  on(part, args, script, ...more) {
    return this.js(`const element = document.querySelector(arguments[0]); ${script}`,
      this.selector(part, ...args), ...more);
  }

  // ---- reading and acting on a part ----

  async find(part, ...args) {
    return this.driver.wait(until.elementLocated(By.css(this.selector(part, ...args))), 10000);
  }

  async findAll(part, ...args) {
    return this.driver.findElements(By.css(this.selector(part, ...args)));
  }

  // Clicks a part once it is there and shown, scrolled into view first (a long list lays out
  // only the items near the view).
  async click(part, ...args) {
    const element = await this.find(part, ...args);
    await this.js("arguments[0].scrollIntoView({ block: 'nearest' });", element);
    await this.driver.wait(until.elementIsVisible(element), 10000);
    await element.click();
  }

  // A right click on a part: the page gets the right button's own event (the driver's right
  // click ends in a left click of the element).
  async rightClick(part, ...args) {
    const element = await this.driver.findElement(By.css(this.selector(part, ...args)));
    await this.js(`const box = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        button: 2, clientX: box.left + 20, clientY: box.top + 10 }));`, element);
  }

  async displayed(part, ...args) {
    return (await this.driver.findElement(By.css(this.selector(part, ...args)))).isDisplayed();
  }

  text(part, ...args) {
    return this.on(part, args, 'return element ? element.textContent : null;');
  }

  // The texts of every element of a part.
  texts(part, ...args) {
    return this.js('return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.textContent)',
      this.selector(part, ...args));
  }

  // An attribute of every element of a part.
  attributes(part, name, ...args) {
    return this.js('return Array.from(document.querySelectorAll(arguments[0])).map((e) => e.getAttribute(arguments[1]))',
      this.selector(part, ...args), name);
  }

  count(part, ...args) {
    return this.js('return document.querySelectorAll(arguments[0]).length', this.selector(part, ...args));
  }

  exists(part, ...args) {
    return this.on(part, args, 'return element !== null;');
  }

  hidden(part, ...args) {
    return this.on(part, args, 'return element.hidden;');
  }

  width(part, ...args) {
    return this.on(part, args, 'return element.offsetWidth;');
  }

  attribute(part, name, ...args) {
    return this.on(part, args, 'return element.getAttribute(arguments[1]);', name);
  }

  hasClass(part, name, ...args) {
    return this.on(part, args, 'return element.classList.contains(arguments[1]);', name);
  }

  value(part, ...args) {
    return this.on(part, args, 'return element.value;');
  }

  property(part, name, ...args) {
    return this.on(part, args, 'return element[arguments[1]];', name);
  }

  // Sets a field's value as a script does (no key events).
  setValue(part, value) {
    return this.on(part, [], 'element.value = arguments[1];', value);
  }

  // Fills a search's field as the user does: the row hears of it (an input event).
  setFindField(name, value) {
    return this.on('findField', [name], `element.value = arguments[1];
      element.dispatchEvent(new Event('input', { bubbles: true }));`, value);
  }

  // The search's settings as the row shows them.
  findFields() {
    return this.js(`return Object.fromEntries(Array.from(document.querySelectorAll('#find-row input, #find-row select'))
      .map((e) => [e.id, e.value]))`);
  }

  async type(part, text) {
    await (await this.find(part)).sendKeys(text);
  }

  disabled(part) {
    return this.on(part, [], 'return element.disabled;');
  }

  focus(part) {
    return this.on(part, [], 'element.focus();');
  }

  pressKey(key) {
    return this.driver.actions().sendKeys(key).perform();
  }

  // A key event dispatched in the page, for keys the driver cannot send (Tab with Control).
  dispatchKey(part, init) {
    return this.on(part, [], "element.dispatchEvent(new KeyboardEvent('keydown', { ...arguments[1], bubbles: true }));", init);
  }

  // Empties a list or a table.
  clear(part, ...args) {
    return this.on(part, args, 'element.replaceChildren();');
  }

  waitText(part, text, ms = 20000, what = `${part} to say ${text}`) {
    return this.app.waitFor(async () => (await this.text(part)) === text, ms, what);
  }

  waitCount(part, count, ms = 20000, what = `${count} of ${part}`) {
    return this.app.waitFor(async () => (await this.count(part)) === count, ms, what);
  }

  // Resolves once the page has run the tasks queued so far (events the widgets post included).
  settled() {
    return this.driver.executeAsyncScript(
      'const done = arguments[0]; setTimeout(() => setTimeout(done, 0), 0);');
  }

  // ---- the page as a whole ----

  theme() {
    return this.js("return document.documentElement.getAttribute('theme')");
  }

  // The language the page speaks ('zh', 'en'), as the program will switch it, and the one its
  // root declares.
  setLanguage(name) {
    return this.app.call('Zq.i18n.setLanguage', name);
  }

  language() {
    return this.js('return [Zq.i18n.language(), document.documentElement.lang]');
  }

  // Chooses a language in the title bar's menu, with the mouse as the user does.
  async chooseLanguage(name) {
    await this.click('languageButton');
    await this.click('languageOption', name);
  }

  // The skin the page holds (and its dialogs take).
  skin() {
    return this.js('return Zq.config.skin');
  }

  // Shows a skin without saving it, as for a screenshot, on the page and its open dialogs.
  showSkin(name) {
    return this.js(`for (const doc of [document, ...Array.from(document.querySelectorAll('dialog iframe'), (f) => f.contentDocument)]) {
        if (doc) doc.documentElement.setAttribute('theme', arguments[0]);
      }
      Zq.config.skin = arguments[0];`, name);
  }

  async chooseSkin(name) {
    await (await this.find('skinButton')).click();
    await (await this.find('skinOption', name)).click();
  }

  // The skin attribute, the page's background and the bubble's shape colour.
  colours() {
    return this.js(`return [
      document.documentElement.getAttribute('theme'),
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.querySelector(arguments[0])).getPropertyValue('--shape-color').trim()]`,
    this.selector('bubble'));
  }

  disabledPage() {
    return this.js("return document.body.classList.contains('disabled')");
  }

  // [hidden, its text, the page disabled] of the loading box.
  async loadingState() {
    return [await this.hidden('loading'), await this.text('loadingText'), await this.disabledPage()];
  }

  // Opens the centre column and lifts the mask without a connection, for the widgets alone.
  revealColumns() {
    return this.js(`document.querySelector(arguments[0]).hidden = true;
      document.querySelector(arguments[1]).classList.add('center-open');`,
    this.selector('mask'), this.selector('frameset'));
  }

  // ---- widgets ----

  currentTabLabels() {
    return this.js('return Array.from(document.querySelectorAll(arguments[0])).map((l) => l.textContent)',
      this.selector('currentTabs'));
  }

  async openTab(name) {
    await this.click('tab', name);
  }

  centreTabsCurrent() {
    return this.on('centreTabs', [], 'return element.tabs.current;');
  }

  setCentreTabsCurrent(name) {
    return this.on('centreTabs', [], 'element.tabs.current = arguments[1];', name);
  }

  // The switch's value ('<undefined>' when no option is checked).
  switchValue() {
    return this.on('batchSwitch', [], "return element.switch.value === undefined ? '<undefined>' : element.switch.value;");
  }

  setSwitchValue(value) {
    return this.on('batchSwitch', [], 'element.switch.value = arguments[1];', value);
  }

  // Records the widget events of the tabs and the switch from now on (widgetEvents reads them).
  recordWidgetEvents() {
    return this.js(`
      window.zqEvents = [];
      for (const id of ['mytabs', 'center-first', 'center-second', 'center-third']) {
        const element = document.getElementById(id);
        for (const type of ['statechange', 'expanded', 'collapsed']) {
          element.addEventListener(type, () => window.zqEvents.push(type + ':' + id));
        }
      }
      document.querySelector(arguments[0]).addEventListener('change', () => window.zqEvents.push('change:batch-switch'));`,
    this.selector('batchSwitch'));
  }

  // The widget events since the last call, once the events they post have arrived.
  async widgetEvents() {
    await this.settled();
    return this.js('const e = window.zqEvents; window.zqEvents = []; return e;');
  }

  // The bubble of a value: shown below a part, with an optional text.
  bubbleBelow(part, args = [], text = undefined) {
    return this.on(part, args, `const bubble = document.querySelector(arguments[1]);
      if (arguments[2] !== null) bubble.querySelector('textarea').value = arguments[2];
      bubble.bubble.popupBelow(element);`, this.selector('bubble'), text ?? null);
  }

  bubbleShown() {
    return this.on('bubble', [], 'return !element.hidden;');
  }

  bubbleValue() {
    return this.value('bubbleText');
  }

  // The headers the bubble lists, in order: name, the value's text, and whether it is marked as
  // having no value (null).
  bubbleHeaders() {
    return this.js(`return Array.from(document.querySelectorAll(arguments[0])).map((row) => ({
        name: row.cells[0].textContent,
        value: row.cells[1].textContent,
        isNull: row.cells[1].classList.contains('header-null'),
      }))`, this.selector('bubbleHeaderRows'));
  }

  closeBubble() {
    return this.on('bubble', [], 'element.bubble.close();');
  }

  paintBubble() {
    return this.on('bubble', [], 'element.bubble.paint();');
  }

  bubbleRebuilt() {
    return this.on('bubble', [], 'return element.bubble.rebuilt;');
  }

  setBubbleWidth(width) {
    return this.on('bubble', [], 'element.style.width = arguments[1];', width);
  }

  // ---- connections ----

  // Creates a connection through the new-connection dialog.
  async createConnection(fields) {
    await this.click('createConnect');
    await this.fillDialog(fields);
  }

  // The key of the first connection.
  connectionKey() {
    return this.attribute('connections', 'opt');
  }

  // Clicks a connection (the first when no key is given).
  async clickConnection(key) {
    if (key === undefined) await this.click('connections');
    else await this.click('connection', key);
  }

  isCurrentConnection(key) {
    return key === undefined ? this.hasClass('connections', 'current') : this.hasClass('connection', 'current', key);
  }

  // Opens a connection and waits until it is the current one.
  async openConnection(key) {
    await this.clickConnection(key);
    await this.app.waitFor(() => this.isCurrentConnection(key), 20000, 'the open connection');
  }

  isConnected() {
    return this.hasClass('connectionIcon', 'connected');
  }

  // Adds a bare connection item as a script would, outside the page's own code.
  addConnectionItem(key, name) {
    return this.on('connectionList', [], `const li = document.createElement('li');
      li.setAttribute('opt', arguments[1]);
      li.setAttribute('name', arguments[2]);
      li.textContent = arguments[2];
      element.append(li);`, key, name);
  }

  // Right-clicks a connection (the first when no key is given) and chooses a menu entry.
  async contextMenu(key, entryId) {
    if (key === undefined) await this.rightClick('connections');
    else await this.rightClick('connection', key);
    await this.click('contextEntry', entryId);
  }

  // ---- the cluster and the tables ----

  async openTopic(name) {
    await this.click('topic', name);
  }

  // A table's rows, each as the texts of its cells.
  rows(table) {
    return this.js(`return Array.from(document.querySelectorAll(arguments[0]))
      .map((r) => Array.from(r.cells).map((c) => c.textContent))`, this.selector('rows', table));
  }

  waitRows(table, count, ms = 20000, what = `${count} rows in ${table}`) {
    return this.app.waitFor(async () => (await this.count('rows', table)) === count, ms, what);
  }

  // The cells (elements) of the viewer's row of a partition and offset, or null.
  viewerRowCells(partition, offset) {
    return this.js(`const row = Array.from(document.querySelectorAll(arguments[0]))
      .find((r) => r.cells[0].textContent === arguments[1] && r.cells[1].textContent === arguments[2]);
      return row ? Array.from(row.cells) : null`, this.selector('rows', 'viewer'), partition, offset);
  }

  async openGroup(name) {
    await this.click('group', name);
  }

  // Adds a group to the Groups list as loading the list would, for a group the cluster does not
  // (or no longer) know: one deleted after the list was read.
  addGroupItem(name) {
    return this.on('groupList', [], `const item = document.createElement('li');
      item.setAttribute('opt', arguments[1]);
      item.textContent = arguments[1];
      element.append(item);`, name);
  }

  // Puts a fixed answer in place of the native side's group detail, for the cases a broker will
  // not hold still for (an end that cannot be read).
  stubGroup(detail) {
    return this.js('Zq.native.group = async () => arguments[0];', detail);
  }

  // Opens a group with a click in the page, the group panel closed and its partitions table empty
  // before, as after a topic. Answers [laid out, frame] (ms): the time from the click to the
  // table holding `rows` rows with its last row laid out, and to the start of the next frame.
  timeGroup(name, rows) {
    return this.driver.executeAsyncScript(`
      const [itemSelector, bodySelector, rows, done] = arguments;
      const item = document.querySelector(itemSelector);
      const body = document.querySelector(bodySelector);
      Zq.group.close();
      body.replaceChildren();
      document.body.getBoundingClientRect();
      new MutationObserver((records, observer) => {
        if (body.rows.length !== rows) return;
        observer.disconnect();
        body.rows[rows - 1].getBoundingClientRect();
        const laidOut = performance.now() - start;
        requestAnimationFrame(() => done([laidOut, performance.now() - start]));
      }).observe(body, { childList: true });
      const start = performance.now();
      item.click();`, this.selector('group', name), TABLES.groupPartitions, rows);
  }

  showTopics(names) {
    return this.js('Zq.cluster.showTopics(arguments[0]);', names);
  }

  // The time the page takes to show these names as the Topics list, layout included.
  timeTopics(names) {
    return this.on('topicList', [], `const start = performance.now();
      Zq.cluster.showTopics(arguments[1]);
      element.offsetHeight;
      return performance.now() - start;`, names);
  }

  // The texts of the catalogues that do not fit where they are shown, in the page and in every
  // open dialog: a shown element marked with data-i18n whose text runs past its box, and an empty
  // field whose placeholder is wider than the field. Each as "page|dialog key: text". A longer
  // word in one language spills out of a box made for the other, or is cut off in it.
  cutTexts() {
    return this.js(`const docs = [document, ...Array.from(document.querySelectorAll('dialog iframe'))
        .map((f) => f.contentDocument).filter(Boolean)];
      const cut = [];
      for (const doc of docs) {
        const where = doc === document ? 'page' : 'dialog';
        const style = (element) => doc.defaultView.getComputedStyle(element);
        // Not shown: out of the layout, or inside a box closed to nothing (the centre column
        // before a connection is open).
        const unseen = (element) => {
          if (element.getClientRects().length === 0) return true;
          for (let box = element.parentElement; box; box = box.parentElement) {
            const rect = box.getBoundingClientRect();
            if ((rect.width < 1 || rect.height < 1) && style(box).overflow !== 'visible') return true;
          }
          return false;
        };
        for (const element of doc.querySelectorAll('body [data-i18n]')) {
          // Laid out in the line of its parent (which is checked if marked) or in a closed list.
          if (element.tagName === 'OPTION' || unseen(element)) continue;
          if (style(element).display === 'inline') continue;
          if (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1) {
            cut.push(where + ' ' + element.getAttribute('data-i18n') + ': ' + element.textContent);
          }
        }
        const measure = doc.createElement('canvas').getContext('2d');
        for (const field of doc.querySelectorAll('[data-i18n-placeholder]')) {
          if (field.value !== '' || unseen(field)) continue;
          const s = style(field);
          measure.font = s.fontStyle + ' ' + s.fontWeight + ' ' + s.fontSize + ' ' + s.fontFamily;
          const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
          if (measure.measureText(field.placeholder).width > room) {
            cut.push(where + ' ' + field.getAttribute('data-i18n-placeholder') + ': ' + field.placeholder);
          }
        }
      }
      return cut;`);
  }

  // How many elements markup from outside would have made, in the page and every dialog frame.
  markupElements() {
    return this.js(`const docs = [document, ...Array.from(document.querySelectorAll('dialog iframe'))
        .map((f) => f.contentDocument).filter(Boolean)];
      return docs.reduce((n, d) => n + d.querySelectorAll(arguments[0]).length, 0);`, MARKUP_MADE);
  }

  // ---- the filter boxes of the lists ('topics', 'groups') ----

  // Types into a list's filter box as the user does, key by key.
  async typeFilter(list, text) {
    await (await this.find('filter', list)).sendKeys(text);
  }

  // Empties a list's filter box with the keyboard, as the user does.
  async clearFilter(list) {
    const box = await this.find('filter', list);
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  }

  focused(part, ...args) {
    return this.on(part, args, 'return document.activeElement === element;');
  }

  // The names of the items a list shows (topics by name, groups by their text): a filtered-out
  // item is hidden itself or in a hidden block.
  async shownNames(list) {
    await this.filterDone(list);
    return this.js(`return Array.from(document.querySelectorAll(arguments[0]))
      .filter((item) => !item.closest('[hidden]'))
      .map((item) => item.getAttribute('opt') ?? item.textContent.replace(/^ /, ''))`, this.selector('listItems', list));
  }

  // Resolves once a list's filter has brought every item up to date (it does the items far
  // from the view after the key stroke).
  filterDone(list) {
    return this.driver.executeAsyncScript(`const [list, done] = arguments;
      const wait = () => (Zq.search.filters[list].busy ? setTimeout(wait, 0) : done());
      wait();`, list);
  }

  // Types `text` into a list's filter one character at a time and then takes it away one at a
  // time, as a script does once the box has the focus, with a frame drawn between steps. Answers
  // { times, rest }: for each step the time from the box's input event to the list laid out
  // again, and to the items far from the view brought up to date as well (ms).
  timeFilter(list, text) {
    return this.driver.executeAsyncScript(`
      const [boxSelector, listSelector, text, name, done] = arguments;
      const box = document.querySelector(boxSelector);
      const shown = document.querySelector(listSelector);
      box.focus();
      const steps = [];
      for (let i = 1; i <= text.length; ++i) steps.push(text.slice(0, i));
      for (let i = text.length - 1; i >= 0; --i) steps.push(text.slice(0, i));
      const filter = Zq.search.filters[name];
      const times = [];
      const rest = [];
      const next = () => {
        if (steps.length === 0) { done({ times, rest }); return; }
        box.value = steps.shift();
        const start = performance.now();
        box.dispatchEvent(new Event('input', { bubbles: true }));
        shown.offsetHeight;
        times.push(performance.now() - start);
        const settle = () => {
          if (filter.busy) { setTimeout(settle, 0); return; }
          rest.push(performance.now() - start);
          requestAnimationFrame(() => setTimeout(next, 0));
        };
        settle();
      };
      next();`, this.selector('filter', list), list === 'topics' ? this.selector('topicList') : this.selector('groupList'), text, list);
  }

  // ---- dialogs ----

  // The topmost open dialog (the last one opened).
  async topDialog() {
    await this.driver.wait(until.elementLocated(By.css(this.selector('openDialogs'))), 10000);
    const open = await this.findAll('openDialogs');
    return open[open.length - 1];
  }

  async dialogFrame() {
    return (await this.topDialog()).findElement(By.css(this.selector('dialogFrame')));
  }

  async inFrame(frame, work) {
    await this.driver.switchTo().frame(frame);
    try {
      return await work();
    } finally {
      await this.driver.switchTo().defaultContent();
    }
  }

  // Runs `work` inside the topmost dialog's frame.
  async inDialog(work) {
    return this.inFrame(await this.dialogFrame(), work);
  }

  // The open message dialog, read from inside its frame, with its buttons and keys.
  async dialog() {
    const dialog = await this.topDialog();
    const caption = await dialog.findElement(By.css(this.selector('dialogCaption')));
    await this.driver.wait(async () => (await caption.getText()) !== '', 10000);
    const captionText = await caption.getText();
    const frame = await dialog.findElement(By.css(this.selector('dialogFrame')));
    const read = async (part) => {
      const found = await this.findAll(part);
      return found.length ? found[0].getAttribute('textContent') : null;
    };
    const info = await this.inFrame(frame, async () => ({
      caption: captionText,
      icon: await read('dialogIcon'),
      text: await read('dialogText'),
      iconColor: await this.js('return getComputedStyle(document.querySelector(arguments[0])).color',
        this.selector('dialogIcon')),
    }));
    return {
      ...info,
      press: (id) => this.inFrame(frame, async () => (await this.find('dialogButton', id)).click()),
      key: (key) => this.inFrame(frame, () => this.pressKey(key)),
      close: async () => (await dialog.findElement(By.css(this.selector('dialogClose')))).click(),
    };
  }

  // Closes a message dialog that says `pattern` (a text it says whole, or a pattern it matches)
  // by its OK button.
  async acknowledge(pattern) {
    const dialog = await this.dialog();
    if (typeof pattern === 'string') assert.equal(dialog.text, pattern);
    else if (pattern) assert.match(dialog.text, pattern);
    await dialog.press('ok');
    return dialog;
  }

  // The dialogs in the page (only the open ones with { open: true }).
  async openDialogs({ open = false } = {}) {
    return (await this.findAll(open ? 'openDialogs' : 'dialogs')).length;
  }

  // Fills the fields of the open form dialog (id: text) and presses one of its buttons (none
  // when `button` is null).
  async fillDialog(fields, button = 'ok') {
    await this.inDialog(async () => {
      for (const [id, value] of Object.entries(fields)) {
        const field = await this.find('dialogField', id);
        if ((await field.getTagName()) === 'select') {
          // Chosen as the user does, so the dialog hears of the change.
          await this.js("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));", field, value);
        } else {
          await field.clear();
          if (value !== '') await field.sendKeys(value);
        }
      }
      if (button !== null) await (await this.find('dialogButton', button)).click();
    });
  }

  // The values of the open form dialog's fields.
  async dialogFields(ids) {
    return this.inDialog(async () => {
      const values = {};
      for (const id of ids) values[id] = await (await this.find('dialogField', id)).getAttribute('value');
      return values;
    });
  }

  // The connection dialog's version field: its value and caption and how many options carry
  // that value.
  versionField() {
    return this.inDialog(() => this.js(
      `const select = document.querySelector(arguments[0]);
       const chosen = select.selectedOptions[0];
       return { value: select.value, caption: chosen ? chosen.textContent : null,
                same: Array.from(select.options).filter((o) => o.value === select.value).length };`,
      this.selector('dialogField', 'version')));
  }

  // ---- the connection dialog's security ----

  // Which of the dialog's blocks are shown, and whether the host name warning is.
  securityShown() {
    return this.inDialog(() => this.js(`const shown = (selector) => !document.querySelector(selector).closest('[hidden]');
      return { sasl: shown(arguments[0]), tls: shown(arguments[1]), secret: shown(arguments[2]), warning: shown(arguments[3]) };`,
    this.selector('securityBlock', 'sasl'), this.selector('securityBlock', 'tls'),
    this.selector('securityBlock', 'secret'), this.selector('verifyHostWarning')));
  }

  // What the sign-in rows show for the chosen mechanism: the Kerberos and OAuth blocks, the
  // password row, where passwords are kept, and the captions of the user and password rows.
  signInShown() {
    return this.inDialog(() => this.js(`const shown = (selector) => !document.querySelector(selector).closest('[hidden]');
      return { kerberos: shown(arguments[0]), oauth: shown(arguments[1]), password: shown('#password'),
               store: shown(arguments[2]),
               user: document.querySelector('#user-label').textContent,
               secret: document.querySelector('#password-label').textContent };`,
    this.selector('securityBlock', 'kerberos'), this.selector('securityBlock', 'oauth'),
    this.selector('securityBlock', 'secret')));
  }

  // What the schema registry's group shows: its label, its login, its TLS settings, the store of
  // the passwords (shared with the cluster's) and the warning of its host name switch.
  registryShown() {
    return this.inDialog(() => this.js(`const shown = (selector) => !document.querySelector(selector).closest('[hidden]');
      return { heading: document.querySelector(arguments[0]).textContent, login: shown(arguments[1]),
        tls: shown(arguments[2]), secret: shown(arguments[3]), warning: shown(arguments[4]) };`,
    this.selector('registryHeading'), this.selector('registryLoginBlock'), this.selector('registryTlsBlock'),
    this.selector('securityBlock', 'secret'), this.selector('registryVerifyHostWarning')));
  }

  async setRegistryVerifyHost(on) {
    await this.inDialog(() => this.click('registryVerifyHostOption', on ? 1 : 0));
  }

  // Turns host name verification on or off with the dialog's switch.
  async setVerifyHost(on) {
    await this.inDialog(() => this.click('verifyHostOption', on ? 1 : 0));
  }

  // The switch's checked option (1 on, 0 off).
  verifyHost() {
    return this.inDialog(async () => Number(await this.attribute('verifyHostChecked', 'value')));
  }

  // Chooses a file for a dialog field through the file dialog, which answers `path`.
  async chooseDialogFile(id, path) {
    await this.app.answerFiles(path);
    await this.inDialog(async () => {
      await this.click('chooseFile', id);
      await this.app.waitFor(async () => (await this.value('dialogField', id)) === path, 10000, `the chosen ${id}`);
    });
  }

  // Presses 测试连接 and waits for the outcome: { state: 'ok' | 'failed', text }.
  // The connection doctor's rows in the open dialog ({ ok, name, target, detail }) and the cause
  // it gave under them ('' when none is shown).
  doctorShown() {
    return this.inDialog(() => this.js(`const table = document.querySelector(arguments[0]);
      const cause = document.querySelector(arguments[1]);
      const rows = table.hidden ? [] : Array.from(table.tBodies[0].rows, (row) => ({
        ok: row.classList.contains('ok'), name: row.cells[1].textContent,
        target: row.cells[2].textContent, detail: row.cells[3].textContent }));
      return { rows, cause: cause.hidden ? '' : cause.textContent };`,
    this.selector('doctorSteps'), this.selector('doctorCause')));
  }

  // Waits for the doctor's dialog (a saved connection's) to end its run and answers its outcome
  // line as testConnection does.
  async doctorOutcome() {
    return this.inDialog(() => this.settledTestResult('the outcome of the doctor'));
  }

  async testConnection() {
    return this.inDialog(async () => {
      await this.click('testConnect');
      return this.settledTestResult('the outcome of the test');
    });
  }

  // The dialog's line of a test's outcome once it is no longer busy: {state, text}.
  async settledTestResult(what) {
    let outcome;
    await this.app.waitFor(async () => {
      outcome = await this.on('testResult', [], `return element.hidden ? null
        : { state: element.classList.contains('ok') ? 'ok' : element.classList.contains('failed') ? 'failed' : 'busy',
            text: element.textContent };`);
      return outcome !== null && outcome.state !== 'busy';
    }, 30000, what);
    return outcome;
  }

  // The placeholders of the dialog's fields.
  placeholders(ids) {
    return this.inDialog(() => this.js(
      'return Object.fromEntries(arguments[0].map((id) => [id, document.getElementById(id).placeholder]));', ids));
  }

  // The open dialog's frame height and the window's, whether the frame scrolls its content, and
  // whether a button of the dialog is in the frame's view.
  async dialogSize(buttonId) {
    const [frame, window] = await this.js('const f = document.querySelector(arguments[0]); return [f.offsetHeight, window.innerHeight];',
      `${this.selector('openDialogs')} ${this.selector('dialogFrame')}`);
    return this.inDialog(async () => ({
      frame,
      window,
      scrolls: await this.js('return document.documentElement.scrollHeight > window.innerHeight;'),
      inView: await this.on('dialogButton', [buttonId],
        'const box = element.getBoundingClientRect(); return box.top >= 0 && box.bottom <= window.innerHeight;'),
    }));
  }

  // Puts a recorder in place of the native side's save: the forms the dialog sends, each as
  // [id, form], are then in recordedForms().
  recordConnectForms() {
    return this.js(`window.zqForms = [];
      Zq.native.createConnect = async (id, form) => { window.zqForms.push([id, form]); return 'recorded' + window.zqForms.length; };`);
  }

  recordedForms() {
    return this.js('return window.zqForms;');
  }

  // The lock of a secured connection: its title, or null when the connection has none.
  lockTitle(key) {
    return this.on('connectionLock', [key], 'return element ? element.title : null;');
  }

  // The eye of a read-only connection: its title, or null when the connection has none.
  readOnlyTitle(key) {
    return this.on('connectionReadOnly', [key], 'return element ? element.title : null;');
  }

  // Turns the connection dialog's read-only switch on or off.
  async setReadOnly(on) {
    await this.inDialog(() => this.click('readOnlyOption', on ? 1 : 0));
  }

  // The read-only switch's checked option (1 on, 0 off).
  readOnly() {
    return this.inDialog(async () => Number(await this.attribute('readOnlyChecked', 'value')));
  }

  // The password dialog before an open: its caption and prompt and whether the field has the
  // focus; then the password typed and 确定 pressed (or Enter with `enter`), or 取消 when
  // `password` is null.
  async answerPassword(password, { enter = false } = {}) {
    const dialog = await this.topDialog();
    const caption = await dialog.findElement(By.css(this.selector('dialogCaption')));
    await this.driver.wait(async () => (await caption.getText()) !== '', 10000);
    const asked = { caption: await caption.getText() };
    await this.inDialog(async () => {
      asked.prompt = await this.text('passwordPrompt');
      // The focus reaches the field once the frame has loaded.
      asked.focused = await this.driver.wait(() => this.js('return document.activeElement === document.querySelector(arguments[0]);',
        this.selector('passwordField')), 5000).catch(() => false);
      if (password === null) {
        await this.click('dialogButton', 'cancel');
      } else if (enter) {
        await this.type('passwordField', password + Key.ENTER);
      } else {
        await this.type('passwordField', password);
        await this.click('dialogButton', 'ok');
      }
    });
    return asked;
  }

  // The open dialog's frame height, the window's height, and whether its text scrolls inside.
  dialogFit() {
    return this.js(`
      const frame = document.querySelector(arguments[0]);
      return [frame.offsetHeight, window.innerHeight, frame.contentDocument.querySelector(arguments[1]).scrollHeight > frame.offsetHeight];`,
    `${this.selector('dialogs')} ${this.selector('dialogFrame')}`, this.selector('dialogBody'));
  }
}

module.exports = { Page, SELECTORS };
