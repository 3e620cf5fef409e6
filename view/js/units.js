// Durations and sizes of topic settings as people read and write them: a setting whose name ends
// in ".ms" is a duration in milliseconds, one ending in ".bytes" a size in bytes. The settings
// tab shows the readable form beside the raw value (604800000 → 7 days, 1073741824 → 1 GiB), and the
// edit field takes either form and gives the cluster the raw number.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // The largest 64-bit value, which the cluster uses for "no limit" on some settings; as text,
  // since a double cannot hold it.
  const INT64_MAX = '9223372036854775807';
  // Settings whose "no limit" is -1 rather than the largest value.
  const MINUS_ONE_UNLIMITED = /^(local\.)?retention\.(ms|bytes)$/;

  // Each unit: its size in the base unit, the catalogue key of its short name (or the name
  // itself), and the catalogue key of the names the edit field takes for it: those of every
  // language, so that "7d" and the Chinese for seven days both work whatever the language.
  const DURATION = [
    // Weeks are taken but never shown: retention is thought of in days.
    [7 * 24 * 3600e3, null, 'unit.aliases.week'],
    [24 * 3600e3, 'unit.day', 'unit.aliases.day'],
    [3600e3, 'unit.hour', 'unit.aliases.hour'],
    [60e3, 'unit.minute', 'unit.aliases.minute'],
    [1e3, 'unit.second', 'unit.aliases.second'],
    [1, 'unit.millisecond', 'unit.aliases.millisecond'],
  ];
  const SIZE = [
    [2 ** 40, 'TiB', ['tib', 't', 'tb']],
    [2 ** 30, 'GiB', ['gib', 'g', 'gb']],
    [2 ** 20, 'MiB', ['mib', 'm', 'mb']],
    [2 ** 10, 'KiB', ['kib', 'k', 'kb']],
    [1, 'B', ['b', 'byte', 'bytes']],
  ];

  // The names a catalogue key lists (comma-separated), in every language's catalogue.
  function aliases(key) {
    const names = [];
    for (const catalogue of Object.values(Zq.catalogues ?? {})) {
      names.push(...String(catalogue[key] ?? '').split(',').map((name) => name.trim().toLowerCase()).filter(Boolean));
    }
    return names;
  }
  const namesOf = (unit) => (Array.isArray(unit[2]) ? unit[2] : aliases(unit[2]));

  function kindOf(name) {
    if (/\.ms$/.test(name)) return 'duration';
    if (/\.bytes$/.test(name)) return 'size';
    return null;
  }

  // A duration in the two largest units that fit (seven days, a day and two hours, 1500 ms as a
  // second and 500 milliseconds), as the
  // catalogue's parts: [key, params] each.
  function duration(ms) {
    const parts = [];
    let rest = ms;
    for (const [size, key] of DURATION) {
      if (key === null) continue;
      if (parts.length === 2) break;
      const count = Math.floor(rest / size);
      if (count > 0) {
        parts.push([key, { n: count }]);
        rest -= count * size;
      } else if (parts.length > 0) {
        break;
      }
    }
    return parts;
  }

  // A size in the largest binary unit it reaches, with at most two decimals (1 GiB, 1.5 MiB).
  function size(bytes) {
    for (const [unit, short] of SIZE) {
      if (bytes >= unit) return `${Math.round((bytes / unit) * 100) / 100} ${short}`;
    }
    return `${bytes} B`;
  }

  // The readable form of a setting's value as parts, each [catalogue key, params] or [null, text],
  // so that a change of language can redo them; none when there is nothing worth showing (not a
  // duration or size, not a number, or a number that reads as well as it is).
  function readableParts(name, value) {
    const kind = kindOf(name);
    const text = String(value ?? '').trim();
    if (kind === null || !/^-?\d+$/.test(text)) return [];
    if (text === INT64_MAX || (text === '-1' && MINUS_ONE_UNLIMITED.test(name))) return [['unit.unlimited']];
    const number = Number(text);
    if (number <= 0) return [];
    if (kind === 'size') return number < 1024 ? [] : [[null, size(number)]];
    const parts = duration(number);
    return parts.length === 1 && parts[0][0] === 'unit.millisecond' ? [] : parts;
  }

  // The same as one text in the language of the moment.
  function readable(name, value) {
    return readableParts(name, value)
      .map(([key, params]) => (key === null ? params : Zq.i18n.t(key, params)))
      .join(' ');
  }

  // What the cluster gets for what the user wrote in the edit field: the raw number for a
  // duration or size written with units ("7d", "1 GiB", "1.5h", "2d 12h", or the same in Chinese),
  // the setting's "no limit" for the word for it, and any other text as it is (the cluster judges
  // it).
  function parse(name, input) {
    const text = String(input).trim();
    const kind = kindOf(name);
    if (kind === null || /^-?\d+$/.test(text)) return text;
    if (aliases('unit.aliases.unlimited').includes(text.toLowerCase())) return MINUS_ONE_UNLIMITED.test(name) ? '-1' : INT64_MAX;
    const units = kind === 'duration' ? DURATION : SIZE;
    const pattern = /(\d+(?:\.\d+)?)\s*([^\d\s.]+)/gy;
    let total = 0;
    let read = 0;
    const compact = text.replace(/\s+(?=[^\d\s])/g, '');
    pattern.lastIndex = 0;
    for (let match = pattern.exec(compact); match !== null; match = pattern.exec(compact)) {
      const unit = units.find((candidate) => namesOf(candidate).includes(match[2].toLowerCase()));
      if (unit === undefined) return text;
      total += Number(match[1]) * unit[0];
      read = pattern.lastIndex;
      // Spaces between parts ("2天 12小时").
      while (compact[read] === ' ') read += 1;
      pattern.lastIndex = read;
    }
    if (read === 0 || read !== compact.length || !Number.isSafeInteger(Math.round(total))) return text;
    return String(Math.round(total));
  }

  Zq.units = { readable, readableParts, parse, INT64_MAX };
})();
