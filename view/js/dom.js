// The text-only DOM builders: the one path by which text from outside (cluster names, message
// keys and values, error texts, group names, file paths) reaches the page. Text always becomes
// text nodes or a field's value, never markup. Loaded by the main page and by each dialog page,
// for its own document.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // An element with attributes (names are always the page's own) and children; strings among the
  // children become text nodes (an empty or missing one none, as with textContent).
  function element(tag, attributes = {}, ...children) {
    const made = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (name === 'class') made.className = value;
      else made.setAttribute(name, String(value));
    }
    // A lone text, the common case in long lists, goes in without a Text object on the page's side.
    if (children.length === 1 && typeof children[0] === 'string') made.textContent = children[0];
    else made.append(...children.filter((child) => child !== '' && child != null).map(node));
    return made;
  }

  function text(value) {
    return document.createTextNode(String(value));
  }

  function node(child) {
    return child instanceof Node ? child : text(child);
  }

  // Decodes HTML character references the way a textarea reads its content. The textarea belongs
  // to a document without a window and is never attached, and its content is read as plain
  // characters (RCDATA), so no element can come of the text.
  const inert = document.implementation.createHTMLDocument('');
  function decodeEntities(value) {
    const area = inert.createElement('textarea');
    area.innerHTML = value;
    return area.value;
  }

  // A row of `width` empty cells, each holding an empty text node, to be copied: copying a row
  // and setting its texts makes a long table several milliseconds sooner than building each cell.
  const blankRows = new Map();
  function blankRow(width) {
    let blank = blankRows.get(width);
    if (blank === undefined) {
      blank = element('tr', {}, ...Array.from({ length: width }, () => {
        const cell = element('td');
        cell.append(text(''));
        return cell;
      }));
      blankRows.set(width, blank);
    }
    return blank.cloneNode(true);
  }

  Zq.dom = {
    element,
    text,
    // The element holds only this text. It is no longer one of the texts a change of language
    // fills again (i18n.js): a name or a value from outside stays as it came.
    setText(target, value) {
      target.removeAttribute('data-i18n');
      target.removeAttribute('data-i18n-params');
      target.textContent = value;
    },
    // A form field shows this text.
    setValue(field, value) { field.value = value; },
    clear(target) { target.replaceChildren(); },
    icon(className) { return element('i', { class: `ico ${className}` }); },
    // A table row of text cells.
    row(cells) { return element('tr', {}, ...cells.map((cell) => element('td', {}, String(cell)))); },
    // Table rows of text cells, one per list of cells, in one fragment that goes into the page at
    // once.
    rows(rows) {
      const made = document.createDocumentFragment();
      for (const cells of rows) {
        const row = blankRow(cells.length);
        let cell = row.firstChild;
        for (const value of cells) {
          cell.firstChild.data = String(value);
          cell = cell.nextSibling;
        }
        made.append(row);
      }
      return made;
    },
    decodeEntities,
  };
})();
