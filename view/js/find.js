// Searches of the data panel: where a search starts and stops (the row under the conditions),
// its rows, its progress and honest end, going on from where it stopped, and its export. With the
// row as it first shows (the newest 50 of each partition to the newest offset, every partition,
// 999 matches) and the viewer's own conditions, 启动 runs the message viewer as it always has;
// any other choice runs a search, which reads by assignment and touches no group.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const LIMIT_MAX = 100000;
  // The rows a frame adds to the list: a search that finds thousands paints them a block at a time
  // and the window goes on answering in between.
  const PAINT_ROWS = 1000;
  // The characters of a value the list shows; the bubble shows the whole value.
  const VALUE_START = 120;
  // The conditions only a search understands (the viewer reads them as text a value holds).
  const SEARCH_CONDITION = /^(key:|key=|!|re:)/;

  // The row's fields, by the name of the setting each holds.
  const FIELDS = {
    start: 'find-start', count: 'find-count', partition: 'find-partition', offset: 'find-offset',
    time: 'find-time', group: 'find-group', end: 'find-end', endTime: 'find-end-time',
    endOffset: 'find-end-offset', endCount: 'find-end-count', partitions: 'find-partitions',
    limit: 'find-limit', format: 'find-format',
  };
  const DEFAULTS = {
    start: 'newest', count: '50', partition: '', offset: '', time: '', group: '', end: 'newest',
    endTime: '', endOffset: '', endCount: '', partitions: '', limit: '999', format: 'values',
  };

  const field = (name) => document.getElementById(FIELDS[name]);
  const startButton = () => document.getElementById('load-viewer-data');
  const bar = () => document.getElementById('viewer-loading');
  const table = () => document.getElementById('find-list');
  const body = () => table().tBodies[0];

  // The row's settings of each topic opened in this run, by connection and topic.
  const remembered = new Map();
  let topicKey = null;

  // The search on show: its name, whether it runs, its rows and what it last reported.
  let search = null;
  let serial = 0;
  let painting = { queue: [], frame: 0 };
  let order = { column: null, up: true };

  function read() {
    const settings = {};
    for (const name of Object.keys(FIELDS)) settings[name] = field(name).value;
    return settings;
  }

  function fill(settings) {
    for (const [name, value] of Object.entries(settings)) field(name).value = value;
    showFields();
  }

  // Only the fields of the chosen start and end show.
  function showFields() {
    const start = field('start').value;
    const end = field('end').value;
    for (const element of document.querySelectorAll('#find-row [data-start]')) {
      element.hidden = element.dataset.start !== start;
    }
    for (const element of document.querySelectorAll('#find-row [data-end]')) {
      element.hidden = element.dataset.end !== end;
    }
  }

  // Whether 启动 runs the message viewer: nothing in the row changed, and no condition that only a
  // search understands.
  function isViewer(settings, conditions) {
    return settings.start === 'newest' && settings.count.trim() === '50' && settings.end === 'newest'
      && settings.partitions.trim() === '' && settings.limit.trim() === '999'
      && !conditions.split('&&').some((piece) => SEARCH_CONDITION.test(piece.trim()));
  }

  // A local date and time as the user writes it ("2026-12-17 14:05", seconds and milliseconds
  // optional, "T" or "/" allowed), as milliseconds since 1970; null when it is no such time (a
  // 30 February, an hour the clocks skip).
  const TIME = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?$/;
  function parseTime(text) {
    const found = TIME.exec(text.trim());
    if (!found) return null;
    const [year, month, day, hour = 0, minute = 0, second = 0] = found.slice(1, 7).map((part) => Number(part ?? 0));
    const millisecond = Number((found[7] ?? '0').padEnd(3, '0'));
    const date = new Date(year, month - 1, day, hour, minute, second, millisecond);
    if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day
      || date.getHours() !== hour || date.getMinutes() !== minute || date.getSeconds() !== second) {
      return null;
    }
    return date.getTime();
  }

  // A whole number written plainly, at least `min`; null otherwise.
  function whole(text, min) {
    const trimmed = String(text).trim();
    if (!/^\d+$/.test(trimmed)) return null;
    const value = Number(trimmed);
    return Number.isSafeInteger(value) && value >= min ? value : null;
  }

  // The partitions field: empty for every partition (a key's own when the conditions name one),
  // * (or the field's own word for all, in either language) for every partition whatever the
  // conditions, or a list such as "0, 2, 5-7".
  function parsePartitions(text) {
    const trimmed = text.trim();
    if (trimmed === '') return { all: false, list: [] };
    const every = ['*', 'all', Zq.i18n.t('find.partitions.placeholder').toLowerCase()];
    if (every.includes(trimmed.toLowerCase())) return { all: true, list: [] };
    const list = new Set();
    for (const piece of trimmed.split(/[,，\s]+/).filter(Boolean)) {
      const range = /^(\d+)\s*-\s*(\d+)$/.exec(piece);
      const first = whole(range ? range[1] : piece, 0);
      const last = range ? whole(range[2], 0) : first;
      if (first === null || last === null || last < first || last - first >= LIMIT_MAX) return null;
      for (let partition = first; partition <= last; partition += 1) list.add(partition);
    }
    return { all: false, list: [...list].sort((a, b) => a - b) };
  }

  class Refused extends Error {}
  const refuse = (key, params) => { throw new Refused(Zq.i18n.t(key, params)); };

  // The request a search sends for the row's settings; Refused with the reason when a field
  // holds what cannot be searched for, before anything is asked of the cluster.
  function request(settings, conditions, connection, topic) {
    const made = { connection, topic, conditions };
    const partitions = parsePartitions(settings.partitions);
    if (partitions === null) refuse('find.error.partitions', { text: settings.partitions.trim() });
    if (partitions.list.length > 0) made.partitions = partitions.list;
    if (partitions.all) made.allPartitions = true;
    let startTime = null;
    switch (settings.start) {
      case 'newest': {
        const count = whole(settings.count, 1);
        if (count === null) refuse('find.error.count', { text: settings.count.trim() });
        made.start = { kind: 'newest', count };
        break;
      }
      case 'offset': {
        const partition = whole(settings.partition, 0);
        if (partition === null) refuse('find.error.partition', { text: settings.partition.trim() });
        const offset = whole(settings.offset, 0);
        if (offset === null) refuse('find.error.offset', { text: settings.offset.trim() });
        made.start = { kind: 'offset', offset };
        made.partitions = [partition];
        delete made.allPartitions;
        break;
      }
      case 'time':
        startTime = parseTime(settings.time);
        if (startTime === null) refuse('find.error.time', { text: settings.time.trim() });
        made.start = { kind: 'time', time: startTime };
        break;
      case 'group':
        if (settings.group.trim() === '') refuse('find.error.group');
        made.start = { kind: 'group', group: settings.group.trim() };
        break;
      default:
        made.start = { kind: 'oldest' };
    }
    switch (settings.end) {
      case 'time': {
        const value = parseTime(settings.endTime);
        if (value === null) refuse('find.error.time', { text: settings.endTime.trim() });
        if (startTime !== null && value < startTime) refuse('find.error.order');
        made.end = { kind: 'time', value };
        break;
      }
      case 'offset': {
        const value = whole(settings.endOffset, 0);
        if (value === null) refuse('find.error.offset', { text: settings.endOffset.trim() });
        made.end = { kind: 'offset', value };
        break;
      }
      case 'count': {
        const value = whole(settings.endCount, 1);
        if (value === null) refuse('find.error.count', { text: settings.endCount.trim() });
        made.end = { kind: 'count', value };
        break;
      }
      default:
        made.end = { kind: 'newest' };
    }
    const limit = whole(settings.limit, 1);
    if (limit === null || limit > LIMIT_MAX) refuse('find.error.limit', { text: settings.limit.trim(), max: LIMIT_MAX });
    made.limit = limit;
    return made;
  }

  // ---- the list ----

  function cellsOf(row) {
    const value = row.Value.length > VALUE_START ? `${row.Value.slice(0, VALUE_START)}…` : row.Value;
    return [row.Partition, row.Offset, row.Timestamp, row.Key, row.Size, row.HeaderCount, value];
  }

  function paint() {
    painting.frame = 0;
    const rows = painting.queue.splice(0, PAINT_ROWS);
    body().append(Zq.dom.rows(rows.map(cellsOf)));
    if (painting.queue.length > 0) painting.frame = requestAnimationFrame(paint);
  }

  function queue(rows) {
    painting.queue.push(...rows);
    if (painting.frame === 0) painting.frame = requestAnimationFrame(paint);
  }

  function clearList() {
    cancelAnimationFrame(painting.frame);
    painting = { queue: [], frame: 0 };
    body().replaceChildren();
  }

  const SORT_KEYS = {
    partition: (row) => row.Partition,
    offset: (row) => row.Offset,
    time: (row) => row.TimestampMs,
    key: (row) => row.Key,
    size: (row) => row.Size,
    headers: (row) => row.HeaderCount,
    value: (row) => row.Value,
  };

  // Sorts what is loaded by a column; the same column again turns the order round. Rows found
  // later go below.
  function sortBy(column) {
    if (!search || search.rows.length === 0) return;
    order = { column, up: order.column === column ? !order.up : true };
    const key = SORT_KEYS[column];
    const sign = order.up ? 1 : -1;
    const compare = (a, b) => {
      const x = key(a);
      const y = key(b);
      if (x < y) return -sign;
      if (x > y) return sign;
      return a.Partition - b.Partition || a.Offset - b.Offset;
    };
    search.rows.sort(compare);
    for (const heading of table().tHead.rows[0].cells) {
      if (heading.dataset.sort === column) heading.dataset.order = order.up ? 'up' : 'down';
      else delete heading.dataset.order;
    }
    clearList();
    queue(search.rows);
  }

  // ---- what a search reports ----

  function totals(state) {
    let done = 0;
    let total = 0;
    for (const p of state.partitions) {
      total += Math.max(p.to - p.from, 0);
      done += Math.max(Math.min(p.next, p.to) - p.from, 0);
    }
    return { done, total, percent: total === 0 ? 100 : Math.floor((done * 100) / total) };
  }

  function percentOf(p) {
    const total = p.to - p.from;
    return total <= 0 ? 100 : Math.floor(((Math.min(p.next, p.to) - p.from) * 100) / total);
  }

  // Where each partition stands (and, at the end, which of its edges were moved into its range);
  // written only while the user looks at it.
  function showRanges(state) {
    const detail = document.getElementById('find-detail');
    if (!detail.open) return;
    const { t } = Zq.i18n;
    const lines = state.partitions.map((p) => {
      let line = t('find.range', {
        partition: String(p.partition), from: String(p.from), next: String(p.next), to: String(p.to),
        percent: percentOf(p),
      });
      if (p.startClamped) line += t('find.range.startClamped', { oldest: String(p.oldest), newest: String(p.newest) });
      if (p.endClamped) line += t('find.range.endClamped', { oldest: String(p.oldest), newest: String(p.newest) });
      return line;
    });
    Zq.dom.setText(document.getElementById('find-ranges'), lines.join('\n'));
  }

  function showState(state) {
    search.state = state;
    const { done, total, percent } = totals(state);
    bar().max = Math.max(total, 1);
    bar().value = total === 0 ? 1 : done;
    const { t } = Zq.i18n;
    let said = t('find.progress', { read: state.read, percent, rate: state.perSecond, matches: state.matches });
    if (search.exportWaits) said = [said, t('find.exportWaits')].join(' ');
    Zq.dom.setText(document.getElementById('find-line'), said);
    showRanges(state);
  }

  // The end line: how the search ended, what it read, which partitions it read for a key and which
  // positions were moved into their partition's range.
  function endText(state) {
    const { t } = Zq.i18n;
    const counts = { read: state.read, matches: state.matches, error: state.error || '' };
    const parts = [t(`find.ended.${state.reason}`, counts)];
    if (state.keyPartitions) {
      const { murmur2, crc32 } = state.keyPartitions;
      parts.push(murmur2 === crc32
        ? t('find.keyPartition', { partition: String(murmur2) })
        : t('find.keyPartitions', { murmur2: String(murmur2), crc32: String(crc32) }));
    }
    const clamped = state.partitions.filter((p) => p.startClamped || p.endClamped).map((p) => p.partition);
    if (clamped.length > 0) parts.push(t('find.clamped', { partitions: clamped.join(', ') }));
    return parts.join(' ');
  }

  function resumable(state) {
    return ['limit', 'count', 'stopped'].includes(state.reason) && state.partitions.some((p) => p.next < p.to);
  }

  function setRunning(running) {
    const button = startButton();
    button.setAttribute('opt', running ? '1' : '0');
    Zq.i18n.setText(button, running ? 'find.stop' : 'tool.start');
  }

  function showTables(searching) {
    document.getElementById('data-list').hidden = searching;
    table().hidden = !searching;
    document.getElementById('find-status').hidden = !searching;
  }

  // Waits for the search on show to end (an export waits so).
  function ended() {
    return search && search.running ? search.ended : Promise.resolve();
  }

  function launch(name) {
    let finish;
    search.running = true;
    search.ended = new Promise((resolve) => { finish = resolve; });
    search.finish = finish;
    search.name = name;
    document.getElementById('find-continue').hidden = true;
    setRunning(true);
  }

  Zq.find = {
    parseTime,
    parsePartitions,
    request,
    isViewer,
    Refused,

    running: () => Boolean(search && search.running),

    // 启动: the viewer as always, or a search.
    async start(button) {
      const conditions = document.getElementById('viewer-conditions').value;
      const settings = read();
      if (isViewer(settings, conditions)) {
        showTables(false);
        await Zq.viewer.start(button);
        return;
      }
      const target = await Zq.cluster.target();
      if (!target) return;
      let made;
      try {
        made = request(settings, conditions, target[0], target[1]);
      } catch (refusal) {
        if (!(refusal instanceof Refused)) throw refusal;
        await Zq.dialogs.error(refusal.message);
        return;
      }
      await Zq.debug.stopConsumer();
      serial += 1;
      made.request = `find-${serial}`;
      // The reports may come before the answer: the search is on show from here.
      search = { rows: [], state: null, running: false };
      order = { column: null, up: true };
      for (const heading of table().tHead.rows[0].cells) delete heading.dataset.order;
      clearList();
      showTables(true);
      Zq.dom.setText(document.getElementById('find-ranges'), '');
      Zq.i18n.setText(document.getElementById('find-line'), 'find.resolving');
      launch(made.request);
      const state = Zq.native.parse(await Zq.native.search(made), null);
      if (state === null) {
        // Refused (the native side has said why): nothing runs.
        this.finished(null);
        Zq.i18n.setText(document.getElementById('find-line'), 'find.refused');
        return;
      }
      if (search.running && !search.state) showState(state);
    },

    async stop() {
      await Zq.native.searchStop();
    },

    // 继续: on from where each partition stopped, the rows found added below.
    async resume() {
      if (!search || search.running || !search.state) return;
      const { name } = search;
      launch(name);
      const state = Zq.native.parse(await Zq.native.searchContinue(name), null);
      if (state === null) {
        this.finished(null);
        return;
      }
      if (search.running) showState(state);
    },

    rows(report) {
      if (!report || !search || report.request !== search.name) return;
      search.rows.push(...report.rows);
      queue(report.rows);
    },

    progress(state) {
      if (!state || !search || state.request !== search.name || !search.running) return;
      showState(state);
    },

    end(state) {
      if (!state || !search || state.request !== search.name) return;
      showState(state);
      Zq.dom.setText(document.getElementById('find-line'), endText(state));
      document.getElementById('find-continue').hidden = !resumable(state);
      this.finished(state);
    },

    finished() {
      if (!search) return;
      search.running = false;
      setRunning(false);
      search.finish();
    },

    toggleRanges() {
      if (search && search.state) showRanges(search.state);
    },

    sortBy,

    // A row's whole message in the bubble.
    async showValue(row) {
      const message = Zq.native.parse(await Zq.native.searchMessage(
        Number(row.cells[0].textContent), Number(row.cells[1].textContent)), null);
      if (message) Zq.viewer.showBubble(row, message.Value, message.Headers ?? [], message.Schema);
    },

    // 导出: what the search loaded, in the chosen form, once it has ended; the viewer's export when
    // the viewer's rows are on show.
    async output() {
      if (table().hidden || !search) {
        await Zq.viewer.output();
        return;
      }
      const { t } = Zq.i18n;
      if (search.running) {
        // Said under the progress until the search ends or is stopped.
        search.exportWaits = true;
        if (search.state) showState(search.state);
        await ended();
        search.exportWaits = false;
      }
      if (search.rows.length === 0) {
        await Zq.dialogs.alert(t('viewer.export.empty'));
        return;
      }
      const jsonLines = field('format').value === 'jsonl';
      const path = await Zq.native.selectFile(jsonLines
        ? { mode: 'save', filter: t('find.export.filter'), ext: 'jsonl', path: `${Zq.native.documentsFolder()}/search.jsonl`, caption: t('file.saveAs') }
        : { mode: 'save', filter: t('viewer.export.filter'), ext: 'txt', path: `${Zq.native.documentsFolder()}/viewer.txt`, caption: t('file.saveAs') });
      if (!path) return;
      if ((await Zq.native.searchExport(path, jsonLines ? 'jsonl' : 'values')) === 1) {
        await Zq.dialogs.alert(t('config.file.exported'));
      }
    },

    // The row changed: its fields show for the choice, and the topic keeps it for this run.
    changed(target) {
      showFields();
      if (topicKey !== null) remembered.set(topicKey, read());
      if (target && target.id === FIELDS.start && target.value === 'group') this.fillGroups();
    },

    async fillGroups() {
      const target = await Zq.cluster.target();
      if (!target) return;
      const groups = (await Zq.native.groups(target[0])) ?? [];
      const list = document.getElementById('find-groups');
      list.replaceChildren(...groups.map((group) => Zq.dom.element('option', { value: String(group) })));
    },

    // Another topic: a search of the last one stops, its rows go, and the row shows what was set
    // for this topic before in this run.
    async topicOpened(connection, topic) {
      if (search && search.running) await Zq.native.searchStop();
      search = null;
      clearList();
      showTables(false);
      topicKey = `${connection}\n${topic}`;
      fill(remembered.get(topicKey) ?? DEFAULTS);
    },
  };
})();
