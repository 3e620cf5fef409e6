// Starts the real program under WebKitWebDriver, each test in a program directory of its own
// (so config.ini and cache/log.txt are the test's), and holds the page's selectors. An installed
// program is started where it lies instead (`executable`), with its files where it puts them.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { Builder, By, Key, until } = require('selenium-webdriver');

const repo = path.resolve(__dirname, '../..');
const binary = process.env.ZQ_BINARY || path.join(repo, 'build/release/zelquarin');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// In a page script: the function a dotted name leads to from window, bound to its object.
const PAGE_FUNCTION = `const pageFunction = (name) => {
  const path = name.split('.');
  const owner = path.slice(0, -1).reduce((object, key) => object[key], window);
  return owner[path[path.length - 1]].bind(owner);
};`;

class App {
  static async start({ config, executable } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-e2e-'));
    let exe = executable;
    if (exe === undefined) {
      exe = path.join(dir, 'zelquarin');
      fs.copyFileSync(binary, exe);
      fs.chmodSync(exe, 0o755);
      if (config !== undefined) fs.writeFileSync(path.join(dir, 'config.ini'), config);
    }
    const port = await freePort();
    const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory' },
    });
    // The program inherits the driver's standard output: its diagnostic lines land here.
    let output = '';
    driverProcess.stdout.setEncoding('utf8');
    driverProcess.stdout.on('data', (chunk) => { output += chunk; });
    await waitForPort(port, 10000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'zelquarin',
        'webkitgtk:browserOptions': { binary: exe, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ pageLoad: 10000, script: 30000 });
    const app = new App(dir, driver, driverProcess, () => output, exe);
    await app.waitForInit();
    return app;
  }

  constructor(dir, driver, driverProcess, output, exe) {
    this.dir = dir;
    this.exe = exe;
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.output = output;
  }

  // init() has run when the root carries the skin.
  async waitForInit() {
    await this.driver.wait(async () =>
      (await this.driver.executeScript("return document.documentElement.getAttribute('theme')")) !== null,
    10000);
  }

  // Calls a native function through the real bridge, as a page script does.
  async native(name, ...args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       view[arguments[0]](...arguments[1]).then(
         (value) => done({ value: value === undefined ? '<undefined>' : value }),
         (error) => done({ error: String(error && error.message || error) }));`,
      name, args);
  }

  // A test operation of the program's --automation hook (file dialog answers, background calls).
  async automation(op, fields = {}) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.zqAutomation.postMessage(JSON.stringify(arguments[0]))
         .then(done, (error) => done('error: ' + error.message));`,
      { op, ...fields });
  }

  // The next file dialogs answer these paths in turn; null answers "cancelled".
  async answerFiles(...answers) {
    return this.automation('answerFiles', { answers });
  }

  async fileRequests() {
    return JSON.parse(await this.automation('fileRequests'));
  }

  // Runs a page script function by name (a global, or a path in the page's namespace such as
  // 'Zq.ui.startLoading') and waits for its promise; gives its value.
  async call(name, ...args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       ${PAGE_FUNCTION}
       Promise.resolve(pageFunction(arguments[0])(...arguments[1])).then(
         (value) => done({ value: value === undefined ? '<undefined>' : value }),
         (error) => done({ error: String(error && error.message || error) }));`,
      name, args);
  }

  // Starts a page function without waiting for it (a modal dialog waits for the user).
  async start(name, ...args) {
    await this.driver.executeScript(
      `window.zqResult = undefined;
       ${PAGE_FUNCTION}
       Promise.resolve(pageFunction(arguments[0])(...arguments[1])).then(
         (value) => { window.zqResult = { value: value === undefined ? '<undefined>' : value }; });`,
      name, args);
  }

  async result() {
    await this.driver.wait(async () => (await this.driver.executeScript('return window.zqResult')) != null, 10000);
    return (await this.driver.executeScript('return window.zqResult')).value;
  }

  // The topmost open dialog (the last one opened).
  async topDialog() {
    await this.driver.wait(until.elementLocated(By.css('dialog.popup-dialog[open]')), 10000);
    const open = await this.driver.findElements(By.css('dialog.popup-dialog[open]'));
    return open[open.length - 1];
  }

  // The open modal dialog, read from inside its frame.
  async dialog() {
    const dialog = await this.topDialog();
    const caption = await dialog.findElement(By.css('.dialog-caption span'));
    await this.driver.wait(async () => (await caption.getText()) !== '', 10000);
    const captionText = await caption.getText();
    const frame = await dialog.findElement(By.css('iframe'));
    await this.driver.switchTo().frame(frame);
    const read = async (selector) => {
      const found = await this.driver.findElements(By.css(selector));
      return found.length ? found[0].getAttribute('textContent') : null;
    };
    let info;
    try {
      info = {
      caption: captionText,
      icon: await read('#icon'),
      text: await read('#text'),
      iconColor: await this.driver.executeScript("return getComputedStyle(document.getElementById('icon')).color"),
      };
    } finally {
      await this.driver.switchTo().defaultContent();
    }
    return {
      ...info,
      press: (id) => this.inFrame(frame, () => this.driver.findElement(By.id(id)).click()),
      key: (key) => this.inFrame(frame, () => this.driver.actions().sendKeys(key).perform()),
      close: () => dialog.findElement(By.css('.dialog-close')).click(),
    };
  }

  async inFrame(frame, work) {
    await this.driver.switchTo().frame(frame);
    try {
      return await work();
    } finally {
      await this.driver.switchTo().defaultContent();
    }
  }

  // ---- the page's parts, for the journeys ----

  async click(css) {
    const element = await this.driver.wait(until.elementLocated(By.css(css)), 10000);
    await this.driver.wait(until.elementIsVisible(element), 10000);
    await element.click();
  }

  async text(css) {
    return this.driver.executeScript(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
  }

  async waitFor(condition, ms = 20000, what = 'condition') {
    await this.driver.wait(async () => {
      try { return await condition(); } catch { return false; }
    }, ms, `waiting for ${what}`);
  }

  // Fills the fields of the open form dialog (id: text) and presses one of its buttons.
  async fillDialog(fields, button = 'ok') {
    const dialog = await this.topDialog();
    const frame = await dialog.findElement(By.css('iframe'));
    await this.inFrame(frame, async () => {
      for (const [id, value] of Object.entries(fields)) {
        const field = await this.driver.wait(until.elementLocated(By.id(id)), 10000);
        if ((await field.getTagName()) === 'select') {
          await this.driver.executeScript('arguments[0].value = arguments[1];', field, value);
        } else {
          await field.clear();
          if (value !== '') await field.sendKeys(value);
        }
      }
      await this.driver.findElement(By.id(button)).click();
    });
  }

  // The values of the open form dialog's fields.
  async dialogFields(ids) {
    const dialog = await this.topDialog();
    const frame = await dialog.findElement(By.css('iframe'));
    return this.inFrame(frame, async () => {
      const values = {};
      for (const id of ids) {
        await this.waitFor(async () => (await this.driver.findElements(By.id(id))).length > 0);
        values[id] = await this.driver.findElement(By.id(id)).getAttribute('value');
      }
      return values;
    });
  }

  // Right-clicks a connection item and chooses a menu entry.
  async contextMenu(itemCss, entryId) {
    const item = await this.driver.findElement(By.css(itemCss));
    await this.driver.executeScript(`const box = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        button: 2, clientX: box.left + 20, clientY: box.top + 10 }));`, item);
    await this.click(`#connect-context #${entryId}`);
  }

  // Closes a message dialog that says `text` (by its OK button).
  async acknowledge(pattern) {
    const dialog = await this.dialog();
    if (pattern) assert.match(dialog.text, pattern);
    await dialog.press('ok');
    return dialog;
  }

  async openDialogs() {
    return (await this.driver.findElements(By.css('dialog.popup-dialog'))).length;
  }

  file(name) {
    const p = path.join(this.dir, name);
    return fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null;
  }

  async screenshot(name) {
    const out = path.join(repo, 'build/e2e-screenshots');
    fs.mkdirSync(out, { recursive: true });
    // The driver's screenshot waits for the next frame the view draws: a 1px dot in the corner
    // blinks almost invisibly until it is taken.
    await this.driver.executeScript(
      `const dot = document.createElement('div');
       dot.id = 'zq-frame-tick';
       dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none';
       document.body.appendChild(dot);
       let odd = false;
       window.zqFrameTick = setInterval(() => {
         dot.style.background = (odd = !odd) ? 'rgba(0,0,0,0.01)' : 'transparent';
       }, 30);`);
    const png = await this.driver.takeScreenshot();
    await this.driver.executeScript(
      "clearInterval(window.zqFrameTick); document.getElementById('zq-frame-tick').remove();");
    fs.writeFileSync(path.join(out, `${name}.png`), png, 'base64');
  }

  // Ends the session, which closes the window, and waits until the program has exited.
  async quit() {
    await this.driver.quit();
    const { exe } = this;
    const running = () => fs.readdirSync('/proc').some((pid) => {
      try { return /^\d+$/.test(pid) && fs.readlinkSync(`/proc/${pid}/exe`) === exe; } catch { return false; }
    });
    const deadline = Date.now() + 20000;
    while (running()) {
      if (Date.now() > deadline) throw new Error('the program did not exit');
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async stop() {
    try { await this.driver.quit(); } catch { /* the window may be gone already */ }
    this.driverProcess.kill();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { App, By, Key, until };
