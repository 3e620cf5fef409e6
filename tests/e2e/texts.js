// The texts the window shows in each language, for the journeys that run in Chinese and in
// English: the pages' own texts come from the same catalogues the pages are packed with
// (view/i18n), and the native side's from its two tables (src/utils/texts_zh.cpp, texts_en.cpp),
// so a test names a key instead of writing the words again.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(__dirname, '../..');

// The languages the journeys run in, the one the program starts in first.
const LANGUAGES = ['zh', 'en'];

// What each language's run calls its screenshots: the Chinese names are the ones the suite has
// always saved, so that a look at them compares like with like.
const SCREENSHOT_PREFIX = { zh: '', en: 'english-' };

const catalogues = {};
function catalogue(language) {
  catalogues[language] ??= JSON.parse(fs.readFileSync(path.join(repo, 'view/i18n', `${language}.json`), 'utf8'));
  return catalogues[language];
}

// The native side's texts of a language, by id, from its table (src/utils/texts_<language>.cpp):
// each row is {Id::kName, "text"} with the text in one or more string literals.
const nativeTables = {};
function nativeTable(language) {
  if (!nativeTables[language]) {
    const source = fs.readFileSync(path.join(repo, 'src/utils', `texts_${language}.cpp`), 'utf8');
    const literal = /"((?:[^"\\]|\\.)*)"/g;
    nativeTables[language] = Object.fromEntries(Array.from(
      source.matchAll(/\{Id::(\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}/g),
      ([, id, literals]) => [id, Array.from(literals.matchAll(literal), ([, text]) => JSON.parse(`"${text}"`)).join('')]));
  }
  return nativeTables[language];
}

// The texts of one language. t() fills the {name} parameters as the page does; a key that the
// catalogue does not hold is a fault of the test, so it throws rather than give a text no window
// would show.
function texts(language) {
  if (!LANGUAGES.includes(language)) throw new Error(`no language ${language}`);
  const own = catalogue(language);
  return {
    language,
    screenshotPrefix: SCREENSHOT_PREFIX[language],
    t(key, params = {}) {
      if (typeof own[key] !== 'string') throw new Error(`the ${language} catalogue has no ${key}`);
      return own[key].replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
    },
    // The text before the first parameter: what every message of that key starts with.
    start(key) {
      return this.t(key).split('{')[0];
    },
    // A text of the native side by its id (kConnected), its {0}, {1}... filled in; like the
    // program, a text the language's table lacks is the Chinese one.
    native(id, ...params) {
      const text = nativeTable(language)[id] ?? nativeTable('zh')[id];
      if (text === undefined) throw new Error(`the native side has no text ${id}`);
      return text.replace(/\{(\d)\}/g, (whole, n) => (n < params.length ? String(params[n]) : whole));
    },
  };
}

// The general section of a config.ini that starts the program in `language`.
function configIn(language) {
  return `[general]\r\nLabel = 测试环境\r\nSkin  = light\r\nLanguage = ${language}\r\n\r\n[connect]\r\n\r\n`;
}

module.exports = { LANGUAGES, texts, configIn };
