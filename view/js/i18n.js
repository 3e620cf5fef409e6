// The texts the pages show, in the language chosen: each comes from the catalogues (i18n/zh.json
// and i18n/en.json, made into i18n/catalogues.js when the pages are packed, so they are there
// before the page starts). The main page holds the catalogues and the language; a dialog page,
// in a frame of the main page, asks its opener, so that both always speak the same language.
//
// Elements marked in the markup take their text from a key: data-i18n for the text, and
// data-i18n-title, data-i18n-placeholder, data-i18n-aria-label, data-i18n-caption and
// data-i18n-filter for those attributes; data-i18n-params holds the parameters of the text as
// JSON. Scripts mark the elements whose texts they set (setText, setAttribute), and a change of
// language fills every marked element again. Text from outside never goes through here.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  // The language the program has always spoken; the texts of a key missing in another language.
  const FALLBACK = 'zh';
  const LANGUAGES = { zh: 'zh-CN', en: 'en' };
  const ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'caption', 'filter'];
  // How each language writes a count: English groups its digits (12,345); the Chinese texts
  // have always written them plain (12345).
  const NUMBERS = {
    zh: new Intl.NumberFormat('zh-CN', { useGrouping: false }),
    en: new Intl.NumberFormat('en', { useGrouping: true }),
  };

  const opener = window.frameElement && parent !== window && parent.Zq && parent.Zq.i18n;
  let language = FALLBACK;

  function catalogue(name) {
    return (Zq.catalogues && Zq.catalogues[name]) || {};
  }

  // A count as the language writes it.
  function number(value) {
    return NUMBERS[current()].format(value);
  }

  // The text of `key` with its {name} parameters filled in: a number is a count, written as the
  // language writes counts, anything else as it is. A parameter not given stays as written. A
  // key no catalogue holds gives an empty text, never the key itself.
  function own(key, params = {}) {
    const text = catalogue(language)[key] ?? catalogue(FALLBACK)[key];
    if (typeof text !== 'string') return '';
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      if (!Object.hasOwn(params ?? {}, name)) return whole;
      const value = params[name];
      return typeof value === 'number' ? NUMBERS[language].format(value) : String(value);
    });
  }

  function t(key, params) {
    return opener ? opener.t(key, params) : own(key, params);
  }

  function paramsOf(element) {
    const written = element.getAttribute('data-i18n-params');
    return written === null ? undefined : JSON.parse(written);
  }

  // The elements of `root` (a document or an element, itself included) that match `selector`.
  function marked(root, selector) {
    const found = Array.from(root.querySelectorAll(selector));
    if (root.matches && root.matches(selector)) found.unshift(root);
    return found;
  }

  // Fills the marked elements of `root` with the texts of the current language.
  function apply(root = document) {
    for (const element of marked(root, '[data-i18n]')) {
      element.textContent = t(element.getAttribute('data-i18n'), paramsOf(element));
    }
    for (const name of ATTRIBUTES) {
      for (const element of marked(root, `[data-i18n-${name}]`)) {
        element.setAttribute(name, t(element.getAttribute(`data-i18n-${name}`), paramsOf(element)));
      }
    }
    const doc = root.ownerDocument || root;
    doc.documentElement.lang = LANGUAGES[current()];
  }

  // Gives `element` the text of `key` and marks it, so that a change of language fills it again.
  function setText(element, key, params) {
    element.setAttribute('data-i18n', key);
    if (params === undefined) element.removeAttribute('data-i18n-params');
    else element.setAttribute('data-i18n-params', JSON.stringify(params));
    element.textContent = t(key, params);
    return element;
  }

  // The same for one of the marked attributes (title, placeholder...).
  function setAttribute(element, name, key) {
    element.setAttribute(`data-i18n-${name}`, key);
    element.setAttribute(name, t(key));
    return element;
  }

  function current() {
    return opener ? opener.language() : language;
  }

  // Switches the language of the main page and of the dialogs open over it. A dialog's size
  // follows its content, which the new texts change.
  function setLanguage(name) {
    if (opener) return opener.setLanguage(name);
    if (!Object.hasOwn(LANGUAGES, name)) return false;
    language = name;
    apply(document);
    for (const frame of document.querySelectorAll('dialog iframe')) {
      const inner = frame.contentWindow && frame.contentWindow.Zq;
      if (!inner || !inner.i18n || !frame.contentDocument) continue;
      inner.i18n.apply(frame.contentDocument);
      if (inner.dialog) inner.dialog.fit();
    }
    return true;
  }

  Zq.i18n = { t, apply, setText, setAttribute, setLanguage, number, language: current };
})();
