// Starts the real program under WebKitWebDriver, each test in a program directory of its own
// (so config.ini and cache/log.txt are the test's), and reaches it through the bridge, its
// automation hook and page script calls. An installed program is started where it lies instead
// (`executable`), with its files where it puts them. The window's parts are in page.js (app.page).
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder, Key } = require('selenium-webdriver');
const { Page } = require('./page');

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

// Resolves once `condition` (checked every `interval` ms) holds; fails after `ms`.
async function poll(condition, ms, what, interval = 50) {
  const deadline = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// In a page script: the function a dotted name leads to from window, bound to its object.
const PAGE_FUNCTION = `const pageFunction = (name) => {
  const path = name.split('.');
  const owner = path.slice(0, -1).reduce((object, key) => object[key], window);
  return owner[path[path.length - 1]].bind(owner);
};`;

class App {
  // `env`: more of the program's environment (the Kerberos tests' realm file and ticket cache).
  static async start({ config, executable, env = {} } = {}) {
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
      env: { ...process.env, ...env, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory' },
    });
    // The program inherits the driver's standard output: its diagnostic lines land here.
    let output = '';
    driverProcess.stdout.setEncoding('utf8');
    driverProcess.stdout.on('data', (chunk) => { output += chunk; });
    await poll(() => listening(port), 10000, `WebKitWebDriver to listen on ${port}`);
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
    this.page = new Page(this);
  }

  // init() has run when the root carries the skin.
  async waitForInit() {
    await this.driver.wait(async () => (await this.page.theme()) !== null, 10000);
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

  // Waits until `condition` holds (a failing check counts as not yet), polled by the driver every
  // `interval` ms.
  async waitFor(condition, ms = 20000, what = 'condition', interval = 200) {
    await this.driver.wait(async () => {
      try { return await condition(); } catch { return false; }
    }, ms, `waiting for ${what}`, interval);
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

  // The topic's data tab with the viewer run to its end, once `rows` rows are there.
  async viewTopic(topic, rows) {
    await this.page.openTopic(topic);
    await this.page.openTab('data');
    await this.page.click('viewerStart');
    await this.page.waitRows('viewer', rows, 30000, 'the viewer rows');
    await this.page.waitText('viewerStart', '启动', 20000, 'the viewer to end');
  }

  // Opens the bubble of the viewer's row of partition 0 at `offset`.
  async openBubble(offset) {
    const cells = await this.page.viewerRowCells('0', String(offset));
    assert.ok(cells, `the row of offset ${offset}`);
    await cells[0].click();
    await this.waitFor(() => this.page.bubbleShown(), 20000, 'the bubble');
  }

  // The window as it stands in the light and in the dark skin (name-light, name-dark), after
  // checking that no text of the catalogues is cut there; it is left in the light skin.
  async screenshotsInBothSkins(name) {
    assert.deepEqual(await this.page.cutTexts(), [], `texts cut in ${name}`);
    for (const skin of ['light', 'dark']) {
      await this.page.showSkin(skin);
      await this.screenshot(`${name}-${skin}`);
    }
    await this.page.showSkin('light');
  }

  // Ends the session, which closes the window, and waits until the program has exited.
  async quit() {
    await this.driver.quit();
    const { exe } = this;
    const running = () => fs.readdirSync('/proc').some((pid) => {
      try { return /^\d+$/.test(pid) && fs.readlinkSync(`/proc/${pid}/exe`) === exe; } catch { return false; }
    });
    await poll(() => !running(), 20000, 'the program to exit', 100);
  }

  async stop() {
    try { await this.driver.quit(); } catch { /* the window may be gone already */ }
    this.driverProcess.kill();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { App, Key };
