'use strict';
// The data panel's search row without a window: the times and partition lists it reads, the
// request it makes of the native side, what it refuses before anything is asked of the cluster,
// and when 启动 still runs the message viewer.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const view = path.resolve(__dirname, '../../view');
// The local times below are read in this zone, which moves its clocks (2026-03-29 02:00 → 03:00).
process.env.TZ = 'Europe/Berlin';

function load() {
  const window = {
    Zq: { catalogues: { zh: JSON.parse(fs.readFileSync(path.join(view, 'i18n/zh.json'), 'utf8')) } },
    frameElement: null,
  };
  window.window = window;
  window.document = { querySelectorAll: () => [], documentElement: {} };
  const context = vm.createContext(window);
  for (const script of ['js/i18n.js', 'js/find.js']) {
    vm.runInContext(fs.readFileSync(path.join(view, script), 'utf8'), context);
  }
  return window.Zq;
}

const Zq = load();
const { find } = Zq;
const at = (...parts) => new Date(...parts).getTime();
// A value of the page's realm as one of the test's, to compare.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('local times as the user writes them', () => {
  const cases = [
    ['2026-12-17 14:05', at(2026, 11, 17, 14, 5)],
    ['2026-12-17 14:05:30', at(2026, 11, 17, 14, 5, 30)],
    ['2026-12-17T14:05:30.25', at(2026, 11, 17, 14, 5, 30, 250)],
    ['  2026/1/2 3:04  ', at(2026, 0, 2, 3, 4)],
    ['2026-12-17', at(2026, 11, 17)],
    ['2026-02-30 10:00', null],
    ['2026-13-01 10:00', null],
    ['2026-12-17 24:00', null],
    ['2026-12-17 14:60', null],
    // An hour the clocks skip is no time of this zone.
    ['2026-03-29 02:30', null],
    ['yesterday', null],
    ['', null],
    ['2026-12-17 14:05 +08:00', null],
    ['1700000000000', null],
  ];
  for (const [text, want] of cases) assert.equal(find.parseTime(text), want, text);
});

test('partition lists', () => {
  const cases = [
    ['', { all: false, list: [] }],
    ['*', { all: true, list: [] }],
    ['全部', { all: true, list: [] }],
    ['ALL', { all: true, list: [] }],
    ['3', { all: false, list: [3] }],
    ['5-7, 0，2 2', { all: false, list: [0, 2, 5, 6, 7] }],
    ['7-5', null],
    ['-1', null],
    ['1.5', null],
    ['0,x', null],
    ['0-100000', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(plain(find.parsePartitions(text)), want, text);
});

test('the request made, and what is refused before anything is read', async (t) => {
  const row = {
    start: 'newest', count: '50', partition: '', offset: '', time: '', group: '', end: 'newest',
    endTime: '', endOffset: '', endCount: '', partitions: '', limit: '999', format: 'values',
  };
  const made = (settings, conditions = '') => find.request({ ...row, ...settings }, conditions, 'c1', 'orders');

  await t.test('every start and end', () => {
    const cases = [
      [{}, { start: { kind: 'newest', count: 50 }, end: { kind: 'newest' }, limit: 999 }],
      [{ start: 'oldest', limit: '100000' }, { start: { kind: 'oldest' }, end: { kind: 'newest' }, limit: 100000 }],
      [{ start: 'offset', partition: '7', offset: '1200000', partitions: '*' },
        { start: { kind: 'offset', offset: 1200000 }, end: { kind: 'newest' }, limit: 999, partitions: [7] }],
      [{ start: 'time', time: '2026-12-17 02:00', end: 'time', endTime: '2026-12-17 02:10' },
        { start: { kind: 'time', time: at(2026, 11, 17, 2) }, end: { kind: 'time', value: at(2026, 11, 17, 2, 10) }, limit: 999 }],
      [{ start: 'group', group: ' billing ', end: 'count', endCount: '10' },
        { start: { kind: 'group', group: 'billing' }, end: { kind: 'count', value: 10 }, limit: 999 }],
      [{ start: 'oldest', end: 'offset', endOffset: '0', partitions: '0-2' },
        { start: { kind: 'oldest' }, end: { kind: 'offset', value: 0 }, limit: 999, partitions: [0, 1, 2] }],
      [{ start: 'oldest', partitions: '*' }, { start: { kind: 'oldest' }, end: { kind: 'newest' }, limit: 999, allPartitions: true }],
    ];
    for (const [settings, want] of cases) {
      assert.deepEqual(plain(made(settings, 'key=K')), { connection: 'c1', topic: 'orders', conditions: 'key=K', ...want }, JSON.stringify(settings));
    }
  });

  await t.test('refusals, each with its reason', () => {
    const cases = [
      [{ count: '0' }, '条数须为正整数：0'],
      [{ count: '5x' }, '条数须为正整数：5x'],
      [{ start: 'offset', partition: '', offset: '1' }, '分区须为不小于 0 的整数：'],
      [{ start: 'offset', partition: '0', offset: '-1' }, 'offset 须为不小于 0 的整数：-1'],
      [{ start: 'time', time: '2026-02-30 10:00' }, '无法识别的时间：2026-02-30 10:00。请按 2026-12-17 14:05:00 的格式填写本地时间'],
      [{ start: 'time', time: '2026-12-17 10:00', end: 'time', endTime: '2026-12-17 09:59:59' }, '结束时间早于开始时间'],
      [{ start: 'oldest', end: 'time', endTime: 'soon' }, '无法识别的时间：soon。请按 2026-12-17 14:05:00 的格式填写本地时间'],
      [{ start: 'group', group: '  ' }, '请填写消费组'],
      [{ end: 'offset', endOffset: '' }, 'offset 须为不小于 0 的整数：'],
      [{ end: 'count', endCount: '0' }, '条数须为正整数：0'],
      [{ limit: '100001' }, '匹配上限须为 1 到 100000 之间的整数：100001'],
      [{ limit: '0' }, '匹配上限须为 1 到 100000 之间的整数：0'],
      [{ partitions: '3-1' }, '无法识别的分区：3-1。可填 0,2,5-7，或 * 表示全部分区'],
    ];
    for (const [settings, message] of cases) {
      assert.throws(() => made(settings), (error) => error instanceof find.Refused && error.message === message, JSON.stringify(settings));
    }
  });
});

test('启动 runs the message viewer only for the row as it first shows and the viewer\'s conditions', () => {
  const row = { start: 'newest', count: '50', end: 'newest', partitions: '', limit: '999' };
  const cases = [
    [{}, '', true],
    [{}, 'order && header:trace=1', true],
    [{ count: ' 50 ' }, 'a', true],
    [{ count: '51' }, '', false],
    [{ start: 'oldest' }, '', false],
    [{ end: 'count' }, '', false],
    [{ partitions: '0' }, '', false],
    [{ limit: '1000' }, '', false],
    [{}, 'key=K', false],
    [{}, 'order &&  !cancelled', false],
    [{}, 're:^a', false],
    [{}, 'KEY:k', true],
  ];
  for (const [settings, conditions, want] of cases) {
    assert.equal(find.isViewer({ ...row, ...settings }, conditions), want, `${JSON.stringify(settings)} ${conditions}`);
  }
});
