// Starts the real program under WebKitWebDriver, each test in a program directory of its own
// (so config.ini and cache/log.txt are the test's), and holds the page's selectors.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Builder, until } = require('selenium-webdriver');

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

class App {
  static async start({ config } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-e2e-'));
    const exe = path.join(dir, 'zelquarin');
    fs.copyFileSync(binary, exe);
    fs.chmodSync(exe, 0o755);
    if (config !== undefined) fs.writeFileSync(path.join(dir, 'config.ini'), config);
    const port = await freePort();
    const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
      stdio: ['ignore', 'ignore', 'inherit'],
      env: { ...process.env, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory' },
    });
    await waitForPort(port, 10000);
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'zelquarin',
        'webkitgtk:browserOptions': { binary: exe, args: ['--automation'] },
      })
      .build();
    await driver.manage().setTimeouts({ pageLoad: 10000, script: 30000 });
    const app = new App(dir, driver, driverProcess);
    await app.waitForInit();
    return app;
  }

  constructor(dir, driver, driverProcess) {
    this.dir = dir;
    this.driver = driver;
    this.driverProcess = driverProcess;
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

  file(name) {
    const p = path.join(this.dir, name);
    return fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null;
  }

  async screenshot(name) {
    const out = path.join(repo, 'build/e2e-screenshots');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, `${name}.png`), await this.driver.takeScreenshot(), 'base64');
  }

  async stop() {
    try { await this.driver.quit(); } catch { /* the window may be gone already */ }
    this.driverProcess.kill();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

module.exports = { App, until };
