'use strict';
// Start-up of the real window, run as a user runs it (no WebDriver): from process start to the
// answer of GetConfig, the last native call init() makes, and the resident memory of the program
// and its web engine processes at idle, in the language given (zh, the default, or en).
//   xvfb-run -a node bench/startup.js [RUNS] [LANGUAGE]      (bench/startup wraps this)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const runs = Number(process.argv[2] || 7);
const language = process.argv[3] || 'zh';
const binary = path.resolve(__dirname, '../build/release/zelquarin');
const pageSize = Number(execFileSync('getconf', ['PAGESIZE']).toString());

function processes() {
  const list = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const rss = Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * pageSize;
      list.push({ pid: Number(pid), ppid, rss });
    } catch { /* gone meanwhile */ }
  }
  return list;
}

// The program and every process below it (the web and network processes).
function familyRss(rootPid) {
  const all = processes();
  const members = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (!members.has(p.pid) && members.has(p.ppid)) { members.add(p.pid); grew = true; }
    }
  }
  return all.filter((p) => members.has(p.pid)).reduce((sum, p) => sum + p.rss, 0);
}

function runOnce() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-bench-'));
  fs.copyFileSync(binary, path.join(dir, 'zelquarin'));
  fs.chmodSync(path.join(dir, 'zelquarin'), 0o755);
  // Chinese is a config.ini without the key; English is chosen as the language menu saves it.
  if (language !== 'zh') fs.writeFileSync(path.join(dir, 'config.ini'), `[general]\nLanguage = ${language}\n`);
  const child = spawn(path.join(dir, 'zelquarin'), [], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, ZQ_STARTUP_TRACE: '1', NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory' },
  });
  return new Promise((resolve, reject) => {
    let err = '';
    let seen = false;
    const timer = setTimeout(() => { child.kill(); reject(new Error(`no start within 20 s:\n${err}`)); }, 20000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', async (chunk) => {
      err += chunk;
      const found = /page call GetConfig answered at ([\d.]+) ms/.exec(err);
      if (!found || seen) return;
      seen = true;
      clearTimeout(timer);
      await new Promise((r) => setTimeout(r, 2000));
      const rss = familyRss(child.pid);
      child.kill();
      child.on('exit', () => {
        fs.rmSync(dir, { recursive: true, force: true });
        resolve({ ms: Number(found[1]), mb: rss / (1024 * 1024) });
      });
    });
  });
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  await runOnce();  // warms the caches
  const results = [];
  for (let i = 0; i < runs; ++i) results.push(await runOnce());
  const ms = results.map((r) => r.ms);
  const mb = results.map((r) => r.mb);
  console.log(`language: ${language}`);
  console.log(`start to end of init(): median ${median(ms).toFixed(0)} ms over ${runs} warm runs ` +
              `(min ${Math.min(...ms).toFixed(0)}, max ${Math.max(...ms).toFixed(0)}; target <= 500 ms)`);
  console.log(`resident memory at idle, program and web engine processes: median ${median(mb).toFixed(0)} MB ` +
              `(min ${Math.min(...mb).toFixed(0)}, max ${Math.max(...mb).toFixed(0)}; target <= 400 MB)`);
  // For bench/all: no anchor, as kcat has no window to start.
  console.log(`table: start-up to end of init()\t${median(ms).toFixed(0)} ms\t-\t-\t<= 500 ms, idle <= 400 MB\t` +
              `${median(mb).toFixed(0)} MB at idle (program and web engine)`);
})().catch((e) => { console.error(e.message); process.exit(1); });
