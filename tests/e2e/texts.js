// The texts the window shows in each language, for the journeys that run in Chinese and in
// English: the pages' own texts come from the same catalogues the pages are packed with
// (view/i18n), so a test names a key instead of writing the words again; the few texts the native
// side writes are in the table below.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const repo = path.resolve(__dirname, '../..');

// The languages the journeys run in, the one the program starts in first.
const LANGUAGES = ['zh', 'en'];

// What each language's run calls its screenshots: the Chinese names are the ones the suite has
// always saved, so that a look at them compares like with like.
const SCREENSHOT_PREFIX = { zh: '', en: 'english-' };

// Texts of the native side the journeys see (the answer of 测试连接).
const NATIVE = {
  connected: { zh: '连接成功', en: 'Connected' },
};

const catalogues = {};
function catalogue(language) {
  catalogues[language] ??= JSON.parse(fs.readFileSync(path.join(repo, 'view/i18n', `${language}.json`), 'utf8'));
  return catalogues[language];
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
    native(name) {
      const text = NATIVE[name] && NATIVE[name][language];
      if (text === undefined) throw new Error(`no native text ${name} in ${language}`);
      return text;
    },
  };
}

// The general section of a config.ini that starts the program in `language`.
function configIn(language) {
  return `[general]\r\nLabel = 测试环境\r\nSkin  = light\r\nLanguage = ${language}\r\n\r\n[connect]\r\n\r\n`;
}

module.exports = { LANGUAGES, texts, configIn };
