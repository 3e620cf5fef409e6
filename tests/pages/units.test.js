'use strict';
// Durations and sizes of topic settings without a window: what the settings tab shows beside a
// raw value, in both languages, and what the edit field gives the cluster for what is written.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const view = path.resolve(__dirname, '../../view');
const catalogue = (name) => JSON.parse(fs.readFileSync(path.join(view, `i18n/${name}.json`), 'utf8'));

function load() {
  const window = { Zq: { catalogues: { zh: catalogue('zh'), en: catalogue('en') } }, frameElement: null };
  window.window = window;
  window.document = { querySelectorAll: () => [], documentElement: {} };
  const context = vm.createContext(window);
  for (const script of ['js/i18n.js', 'js/units.js']) {
    vm.runInContext(fs.readFileSync(path.join(view, script), 'utf8'), context);
  }
  return window.Zq;
}

const Zq = load();
const { units, i18n } = Zq;
const MAX = '9223372036854775807';

test('a value as it is read, beside the raw one', () => {
  const cases = [
    // [setting, raw, zh, en]
    ['retention.ms', '604800000', '7天', '7 d'],
    ['retention.ms', '90000000', '1天 1小时', '1 d 1 h'],
    ['segment.ms', '1500', '1秒 500毫秒', '1 s 500 ms'],
    ['retention.ms', '-1', '无限', 'unlimited'],
    ['max.compaction.lag.ms', MAX, '无限', 'unlimited'],
    ['segment.bytes', '1073741824', '1 GiB', '1 GiB'],
    ['max.message.bytes', '1048588', '1 MiB', '1 MiB'],
    ['retention.bytes', '1610612736', '1.5 GiB', '1.5 GiB'],
    ['retention.bytes', '-1', '无限', 'unlimited'],
    // Nothing beside a value that reads as well as it is, or that is no duration or size.
    ['segment.bytes', '512', '', ''],
    ['file.delete.delay.ms', '60', '', ''],
    ['min.compaction.lag.ms', '0', '', ''],
    ['message.timestamp.difference.max.ms', '-5', '', ''],
    ['cleanup.policy', 'delete', '', ''],
    ['min.insync.replicas', '604800000', '', ''],
    ['retention.ms', '', '', ''],
    ['retention.ms', null, '', ''],
  ];
  for (const language of ['zh', 'en']) {
    i18n.setLanguage(language);
    const shown = cases.map(([name, raw]) => units.readable(name, raw));
    assert.deepEqual(shown, cases.map((c) => c[language === 'zh' ? 2 : 3]), language);
  }
  i18n.setLanguage('zh');
});

test('what the edit field gives the cluster', () => {
  const cases = [
    ['retention.ms', '604800000', '604800000'],
    ['retention.ms', '7d', '604800000'],
    ['retention.ms', '7天', '604800000'],
    ['retention.ms', ' 7 days ', '604800000'],
    ['retention.ms', '2天 12小时', '216000000'],
    ['retention.ms', '1.5h', '5400000'],
    ['retention.ms', '1w', '604800000'],
    ['segment.ms', '30 min', '1800000'],
    ['segment.ms', '500ms', '500'],
    ['retention.ms', '无限', '-1'],
    ['retention.ms', 'unlimited', '-1'],
    ['max.compaction.lag.ms', '无限', MAX],
    ['segment.bytes', '1 GiB', '1073741824'],
    ['segment.bytes', '1g', '1073741824'],
    ['segment.bytes', '512 MiB', '536870912'],
    ['retention.bytes', 'unlimited', '-1'],
    // Anything else goes as written, for the cluster to judge (and refuse with its own words).
    ['retention.ms', '7 fortnights', '7 fortnights'],
    ['retention.ms', '7d garbage', '7d garbage'],
    ['retention.ms', 'd7', 'd7'],
    ['segment.bytes', '1 GiB 5', '1 GiB 5'],
    ['cleanup.policy', 'compact', 'compact'],
    ['min.insync.replicas', '2d', '2d'],
    ['retention.ms', '-1', '-1'],
    ['retention.ms', '99999999999 w', '99999999999 w'],
  ];
  assert.deepEqual(cases.map(([name, written]) => units.parse(name, written)), cases.map((c) => c[2]));
});
