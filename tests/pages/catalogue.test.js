'use strict';
// The catalogues of the pages' texts against the pages: both languages hold the same keys with the
// same parameters, the pages write no text of their own outside the catalogues, and every key the
// pages use is in them. Reads the files only; no window is needed.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const view = path.resolve(__dirname, '../../view');
const LANGUAGES = ['zh', 'en'];
const catalogues = Object.fromEntries(LANGUAGES.map((language) =>
  [language, JSON.parse(fs.readFileSync(path.join(view, 'i18n', `${language}.json`), 'utf8'))]));

function filesUnder(dir, ending) {
  return fs.readdirSync(dir, { recursive: true })
    .filter((name) => name.endsWith(ending))
    .map((name) => path.join(dir, name));
}

const pages = filesUnder(view, '.html');
const scripts = filesUnder(path.join(view, 'js'), '.js');
const relative = (file) => path.relative(view, file);

// Chinese characters, with the full-width punctuation and spaces that come with them.
const CHINESE = /[\u3000-\u303f\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]/u;
const LETTER = /\p{L}/u;
// The attributes a user reads: a tooltip, a field's hint, what a screen reader says, the file
// dialog's caption and its filter names.
const SHOWN_ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'alt', 'label', 'caption', 'filter'];

// Text the pages may write as it stands: the same in every language.
const EXCEPTIONS = [
  { page: 'main.html', text: 'ZELQUARIN V1.3', reason: 'the program\'s name and version' },
  { page: 'main.html', text: /^(中文|English)$/, reason: 'each language names itself in the language menu, whatever the language shown' },
  { page: 'create_connect.html', text: /^V\d+(\.\d+){3}$/, reason: 'Kafka versions, as Kafka names them' },
  { page: 'create_connect.html', text: /^(PLAIN|SCRAM-SHA-256|SCRAM-SHA-512|GSSAPI|OAUTHBEARER)$/, reason: 'SASL mechanisms, as Kafka names them' },
];

function excepted(page, text) {
  return EXCEPTIONS.some((e) => e.page === page
    && (typeof e.text === 'string' ? e.text === text : e.text.test(text)));
}

// ---- the markup ----

// The page's text pieces and its tags' attributes, comments, scripts and styles left out.
function readMarkup(file) {
  const source = fs.readFileSync(file, 'utf8')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/gi, '<$1></$1>');
  const texts = [];
  const attributes = [];
  for (const [, tag, rest] of source.matchAll(/<([a-zA-Z][\w-]*)([^>]*)>/g)) {
    for (const [, name, value] of rest.matchAll(/([\w-]+)\s*=\s*"([^"]*)"/g)) {
      attributes.push({ tag, name: name.toLowerCase(), value: decode(value) });
    }
  }
  for (const [, text] of source.matchAll(/>([^<]*)</g)) {
    if (text.trim() !== '') texts.push(decode(text.trim()));
  }
  return { texts, attributes };
}

function decode(text) {
  return text.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"');
}

// ---- the scripts ----

// The script's code without its comments, and its string literals (a template's literal parts,
// and the whole of each with `${...}` kept, for the keys made of a prefix and a name).
function readScript(file) {
  const source = fs.readFileSync(file, 'utf8');
  let code = '';
  const strings = [];
  let at = 0;
  let last = '';  // the last character of code that was not a space: tells a regex from a division
  while (at < source.length) {
    const c = source[at];
    const next = source[at + 1];
    if (c === '/' && next === '/') {
      at = source.indexOf('\n', at);
      if (at < 0) break;
    } else if (c === '/' && next === '*') {
      at = source.indexOf('*/', at + 2) + 2;
    } else if (c === '\'' || c === '"' || c === '`') {
      let end = at + 1;
      while (source[end] !== c) end += source[end] === '\\' ? 2 : 1;
      strings.push(source.slice(at + 1, end));
      code += source.slice(at, end + 1);
      at = end + 1;
      last = c;
    } else if (c === '/' && (last === '' || '(,=:[!&|?{};'.includes(last))) {
      let end = at + 1;
      let inClass = false;
      while (inClass || source[end] !== '/') {
        if (source[end] === '\\') end += 1;
        else if (source[end] === '[') inClass = true;
        else if (source[end] === ']') inClass = false;
        end += 1;
      }
      code += source.slice(at, end + 1);
      at = end + 1;
      last = '/';
    } else {
      code += c;
      if (!/\s/.test(c)) last = c;
      at += 1;
    }
  }
  return { code, strings };
}

// Where a script hands a literal text straight to the user: a message dialog, an element's text,
// a caption, a tooltip, a field's hint, a file dialog's filter.
const LITERAL_SINKS = [
  /\b(?:alert|warning|error|errorBox|confirm|setCaption|startLoading)\(\s*(['"`])((?:(?!\1).)*)\1/gu,
  /\bsetText\((?:[^(),]|\([^()]*\))*,\s*(['"`])((?:(?!\1).)*)\1/gu,
  /\b(?:caption|title|placeholder|filter)\s*:\s*(['"`])((?:(?!\1).)*)\1/gu,
  /\.(?:textContent|title|placeholder)\s*=\s*(['"`])((?:(?!\1).)*)\1/gu,
];

// ---- the keys ----

const namespaces = new Set(Object.keys(catalogues.zh).map((key) => key.split('.')[0]));
// A string that names a key: dotted words that begin with one of the catalogues' first words.
const looksLikeKey = (text) => /^[a-z][A-Za-z]*(\.[A-Za-z_]+)+$/.test(text) && namespaces.has(text.split('.')[0]);

// A key made at run time of a prefix and a name: `config.source.${word}`.
const MADE_KEY = /^([a-z][\w.]*\.)\$\{[^}]*\}$/;

// The keys the pages and scripts use, each with where; and the prefixes of keys made at run time
// (`config.source.${word}`).
function usedKeys() {
  const keys = [];
  const prefixes = [];
  for (const file of pages) {
    for (const { name, value } of readMarkup(file).attributes) {
      if (name === 'data-i18n' || (name.startsWith('data-i18n-') && name !== 'data-i18n-params')) {
        keys.push({ key: value, where: relative(file) });
      }
    }
  }
  for (const file of scripts) {
    for (const text of readScript(file).strings) {
      const made = MADE_KEY.exec(text);
      if (made) prefixes.push({ prefix: made[1], where: relative(file) });
      else if (looksLikeKey(text)) keys.push({ key: text, where: relative(file) });
    }
  }
  return { keys, prefixes };
}

const parametersOf = (text) => [...new Set(Array.from(text.matchAll(/\{(\w+)\}/g), (m) => m[1]))].sort();

test('the catalogues', async (t) => {
  await t.test('are flat objects of texts, none of them empty', () => {
    for (const language of LANGUAGES) {
      for (const [key, text] of Object.entries(catalogues[language])) {
        assert.equal(typeof text, 'string', `${language}: ${key}`);
        assert.notEqual(text.trim(), '', `${language}: ${key} is empty`);
      }
    }
  });

  await t.test('hold the same keys in both languages', () => {
    assert.deepEqual(Object.keys(catalogues.en).sort(), Object.keys(catalogues.zh).sort());
  });

  await t.test('give each text the same parameters in both languages', () => {
    for (const [key, text] of Object.entries(catalogues.zh)) {
      assert.deepEqual(parametersOf(catalogues.en[key] ?? ''), parametersOf(text), key);
    }
  });

  await t.test('write the English texts without Chinese characters', () => {
    const mixed = Object.entries(catalogues.en).filter(([, text]) => CHINESE.test(text)).map(([key]) => key);
    assert.deepEqual(mixed, []);
  });
});

test('the pages write their texts only through the catalogues', async (t) => {
  await t.test('no text or shown attribute of the markup is written in it', () => {
    const written = [];
    for (const file of pages) {
      const page = relative(file);
      const { texts, attributes } = readMarkup(file);
      for (const text of texts) {
        if (LETTER.test(text) && !excepted(page, text)) written.push(`${page}: ${text}`);
      }
      for (const { name, value } of attributes) {
        const shown = SHOWN_ATTRIBUTES.includes(name) && LETTER.test(value);
        if ((shown || CHINESE.test(value)) && !excepted(page, value)) written.push(`${page}: ${name}="${value}"`);
      }
    }
    assert.deepEqual(written, []);
  });

  await t.test('no script writes Chinese text outside its comments', () => {
    const written = [];
    for (const file of scripts) {
      for (const text of readScript(file).strings) {
        if (CHINESE.test(text)) written.push(`${relative(file)}: ${text}`);
      }
    }
    assert.deepEqual(written, []);
  });

  await t.test('no script hands a literal text to the user', () => {
    const written = [];
    for (const file of scripts) {
      const { code } = readScript(file);
      for (const sink of LITERAL_SINKS) {
        for (const match of code.matchAll(sink)) {
          const text = match[2];
          if (!looksLikeKey(text) && !MADE_KEY.test(text) && LETTER.test(text.replace(/\\u[0-9a-fA-F]{4}/g, ''))) {
            written.push(`${relative(file)}: ${match[0]}`);
          }
        }
      }
    }
    assert.deepEqual(written, []);
  });

  await t.test('every key the pages use is in the catalogues', () => {
    const { keys, prefixes } = usedKeys();
    const missing = keys.filter(({ key }) => !Object.hasOwn(catalogues.zh, key)).map(({ key, where }) => `${where}: ${key}`);
    const emptyPrefixes = prefixes
      .filter(({ prefix }) => !Object.keys(catalogues.zh).some((key) => key.startsWith(prefix)))
      .map(({ prefix, where }) => `${where}: ${prefix}*`);
    assert.deepEqual([...missing, ...emptyPrefixes], []);
  });

  await t.test('every key of the catalogues is used', () => {
    const { keys, prefixes } = usedKeys();
    const used = new Set(keys.map(({ key }) => key));
    const unused = Object.keys(catalogues.zh)
      .filter((key) => !used.has(key) && !prefixes.some(({ prefix }) => key.startsWith(prefix)));
    assert.deepEqual(unused, []);
  });
});

// ---- the native side ----

const sources = path.resolve(__dirname, '../../src');
// The tables of the native side's texts, one per language.
const NATIVE_TABLES = ['utils/texts_zh.cpp', 'utils/texts_en.cpp'];
// Chinese the native side may write outside its tables.
const NATIVE_EXCEPTIONS = [
  { file: 'config/config.cpp', text: /^生产环境,QA环境,测试环境,本地环境$/, reason: 'the labels a new config.ini starts with: stored data, not a text of the window' },
  { file: 'modules/test_tools.cpp', text: /^[Cc]onsumer关闭(失败|成功)$/, reason: 'diagnostic lines, which CloseRoleConsumer prints' },
  { file: 'modules/viewer.cpp', text: /^viewer关闭(失败|成功)$/, reason: 'diagnostic lines, which CloseRoleConsumer prints' },
];

// The string literals of a C++ source, comments left out, each with the code of its statement
// before it (back to the last ';', '{' or '}').
function readCpp(file) {
  const source = fs.readFileSync(file, 'utf8');
  const strings = [];
  let code = '';
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (source.startsWith('//', i)) {
      i = source.indexOf('\n', i);
      if (i < 0) break;
    } else if (source.startsWith('/*', i)) {
      i = source.indexOf('*/', i) + 2;
    } else if (source.startsWith('R"', i) && !/\w/.test(source[i - 1] ?? '')) {
      // A raw string: R"delimiter( ... )delimiter".
      const open = source.indexOf('(', i);
      const close = source.indexOf(`)${source.slice(i + 2, open)}"`, open);
      const statement = code.slice(Math.max(code.lastIndexOf(';'), code.lastIndexOf('{'), code.lastIndexOf('}')) + 1);
      strings.push({ text: source.slice(open + 1, close), statement });
      code += '""';
      i = close + open - i;
    } else if (c === '"' || c === '\'') {
      let j = i + 1;
      while (j < source.length && source[j] !== c) j += source[j] === '\\' ? 2 : 1;
      const statement = code.slice(Math.max(code.lastIndexOf(';'), code.lastIndexOf('{'), code.lastIndexOf('}')) + 1);
      if (c === '"') strings.push({ text: source.slice(i + 1, j), statement });
      code += c === '"' ? '""' : '\'\'';
      i = j + 1;
    } else {
      code += c;
      i += 1;
    }
  }
  return { strings, code };
}

test('the native side\'s texts', async (t) => {
  const files = [...filesUnder(sources, '.cpp'), ...filesUnder(sources, '.hpp')];
  const name = (file) => path.relative(sources, file);

  await t.test('no C++ source writes Chinese outside the tables, but for diagnostics', () => {
    const written = [];
    for (const file of files.filter((f) => !NATIVE_TABLES.includes(name(f)))) {
      for (const { text, statement } of readCpp(file).strings) {
        if (!CHINESE.test(text) || /\bPrintDiagnostic\s*\(/.test(statement)) continue;
        if (NATIVE_EXCEPTIONS.some((e) => e.file === name(file) && e.text.test(text))) continue;
        written.push(`${name(file)}: ${text}`);
      }
    }
    assert.deepEqual(written, []);
  });

  await t.test('every text of the tables is used', () => {
    const header = fs.readFileSync(path.join(sources, 'utils/texts.hpp'), 'utf8');
    const ids = [...header.slice(header.indexOf('enum class Id'), header.indexOf('kCount')).matchAll(/\b(k[A-Z]\w*),/g)].map((m) => m[1]);
    assert.ok(ids.length > 40, 'the ids are read from the header');
    const code = files
      .filter((f) => !name(f).startsWith('utils/texts'))
      .map((f) => readCpp(f).code).join('\n');
    assert.deepEqual(ids.filter((id) => !new RegExp(`Id::${id}\\b`).test(code)), []);
  });
});

// The module itself, on a page without elements: the texts it answers.
test('Zq.i18n.t', async (t) => {
  const window = {
    Zq: {
      catalogues: {
        zh: { 'a.plain': '连接', 'a.only': '只读', 'a.params': '生产成功.Partition={partition};Offset={offset}', 'a.count': '{count}行' },
        en: { 'a.plain': 'Connect', 'a.params': 'Sent. Partition={partition};Offset={offset}', 'a.count': '{count} lines' },
      },
    },
    frameElement: null,
  };
  window.window = window;
  window.document = { querySelectorAll: () => [], documentElement: {} };
  vm.runInNewContext(fs.readFileSync(path.join(view, 'js/i18n.js'), 'utf8'), window);
  const { i18n } = window.Zq;

  const cases = [
    { language: 'zh', key: 'a.plain', want: '连接', what: 'the Chinese text' },
    { language: 'en', key: 'a.plain', want: 'Connect', what: 'the English text' },
    { language: 'en', key: 'a.only', want: '只读', what: 'the Chinese text for a key English lacks' },
    { language: 'en', key: 'a.none', want: '', what: 'nothing, never the key, for a key no catalogue holds' },
    { language: 'en', key: 'a.params', params: { partition: 0, offset: 7 }, want: 'Sent. Partition=0;Offset=7', what: 'its parameters filled in' },
    { language: 'zh', key: 'a.params', params: { partition: '$&', offset: '{offset}' }, want: '生产成功.Partition=$&;Offset={offset}', what: 'parameters as they are, not as patterns' },
    { language: 'zh', key: 'a.params', params: { partition: 1 }, want: '生产成功.Partition=1;Offset={offset}', what: 'a parameter not given as written' },
    { language: 'en', key: 'a.count', params: { count: 1234567 }, want: '1,234,567 lines', what: 'a count with its digits grouped in English' },
    { language: 'zh', key: 'a.count', params: { count: 1234567 }, want: '1234567行', what: 'a count written plain in Chinese, as it always was' },
    { language: 'en', key: 'a.params', params: { partition: '1234', offset: '1234567' }, want: 'Sent. Partition=1234;Offset=1234567', what: 'a text parameter as it is, digits and all' },
  ];
  for (const c of cases) {
    await t.test(`answers ${c.what}`, () => {
      assert.equal(i18n.setLanguage(c.language), true);
      assert.equal(i18n.t(c.key, c.params), c.want);
    });
  }

  await t.test('keeps its language when asked for one it does not know', () => {
    i18n.setLanguage('en');
    assert.equal(i18n.setLanguage('fr'), false);
    assert.equal(i18n.language(), 'en');
  });
});
