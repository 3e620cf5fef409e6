// The data panel: the message viewer's start and stop, its rows and progress, the detail bubble
// and the export.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  // The bubble shows at most this much of a value; a larger one is cut and says so.
  const BUBBLE_PREVIEW_BYTES = 256 * 1024;
  let offsetOldest = 0;

  const button = () => document.getElementById('load-viewer-data');
  const bar = () => document.getElementById('viewer-loading');
  const rows = () => document.querySelector('#data-list tbody');

  // The headers of the rows shown, by row.
  const headersOf = new WeakMap();
  // How a row's key and value were decoded with a schema registry: {Value, Key}, each
  // {Id, Format, Subject, Version} or {Id, Error}.
  const schemaOf = new WeakMap();

  // A large text cut to what the bubble shows, and the note that says so.
  function cut(value) {
    if (value.length <= BUBBLE_PREVIEW_BYTES) return { shown: value, note: '' };
    return {
      shown: value.slice(0, BUBBLE_PREVIEW_BYTES),
      note: Zq.i18n.t('viewer.cut', { shown: BUBBLE_PREVIEW_BYTES, total: value.length }),
    };
  }

  // The text the bubble shows for a value: character references decoded, JSON pretty-printed, a
  // large value cut.
  function bubbleText(value) {
    if (value === '') return '';
    const { shown, note } = cut(value);
    const decoded = Zq.dom.decodeEntities(shown);
    if (!note) {
      try {
        const parsed = JSON.parse(decoded);
        if (parsed !== null && typeof parsed === 'object') return JSON.stringify(parsed, null, 2);
      } catch {
        // not JSON: shown as it is
      }
    }
    return decoded + note;
  }

  // A header's name or value as the bubble shows it: the text as it came (bytes that are no
  // UTF-8 already replaced), a large one cut as a value is.
  function headerText(text) {
    const { shown, note } = cut(text);
    return shown + note;
  }

  // One line of the bubble for a decoded key or value: the format, schema id, subject and
  // version, or why it could not be decoded (its bytes are then shown in hex).
  function schemaLine(part, note) {
    const { t } = Zq.i18n;
    if (note.Error) return t(`viewer.schema.${part}.error`, { reason: note.Error });
    const where = note.Subject
      ? t('viewer.schema.subject', { subject: note.Subject, version: note.Version ?? '' })
      : '';
    return t(`viewer.schema.${part}`, { format: note.Format ?? '', id: note.Id, where });
  }

  function showSchema(schema) {
    const box = document.getElementById('bubble-schema');
    const lines = [];
    if (schema?.Value) lines.push(schemaLine('value', schema.Value));
    if (schema?.Key) lines.push(schemaLine('key', schema.Key));
    box.textContent = lines.join('\n');
    box.classList.toggle('schema-error', Boolean(schema?.Value?.Error || schema?.Key?.Error));
    box.hidden = lines.length === 0;
  }

  // Whether a row's key or value could not be decoded.
  function undecoded(schema) {
    return Boolean(schema?.Value?.Error || schema?.Key?.Error);
  }

  // The bubble's list of a message's headers, in their order; hidden for a message without any.
  function showHeaders(headers) {
    const box = document.getElementById('bubble-headers');
    const list = box.querySelector('tbody');
    Zq.dom.clear(list);
    for (const header of headers) {
      // A header without a value (null) is marked so: it is not the same as an empty one.
      const value = header.Value === null
        ? Zq.i18n.setAttribute(Zq.i18n.setText(Zq.dom.element('td', { class: 'header-value header-null' }),
          'viewer.header.null'), 'title', 'viewer.header.null.help')
        : Zq.dom.element('td', { class: 'header-value' }, headerText(header.Value));
      list.append(Zq.dom.element('tr', {},
        Zq.dom.element('td', { class: 'header-name' }, headerText(header.Name)), value));
    }
    Zq.i18n.setText(box.querySelector('.bubble-headers-title'), 'viewer.headers.title', { count: headers.length });
    box.hidden = headers.length === 0;
  }

  Zq.viewer = {
    bubbleText,
    headerText,
    undecoded,

    async start(startButton) {
      await Zq.debug.stopConsumer();
      const target = await Zq.cluster.target();
      if (!target) return;
      const group = document.getElementById('viewer-group').value || '';
      const conditions = document.getElementById('viewer-conditions').value;
      if ((await Zq.native.openViewer(target[0], target[1], group, conditions)) === 1) {
        Zq.ui.setRunning(startButton, true);
      }
      Zq.dom.clear(rows());
    },

    async stop() {
      if ((await Zq.native.closeViewer()) === 1) Zq.ui.setRunning(button(), false, 'tool.start');
    },

    // What the native side reports while the viewer runs.
    began(range) {
      offsetOldest = range.OffsetOldest;
      bar().max = Math.max(range.OffsetNewest - range.OffsetOldest, 0);
      bar().value = 0;
    },

    progress(offset) {
      if (offset === 0) return;
      bar().value = offset - offsetOldest;
    },

    addRow(m) {
      const row = Zq.dom.row([m.Partition, m.Offset, m.Key, m.Timestamp]);
      if (m.Headers) headersOf.set(row, m.Headers);
      if (m.Schema) {
        schemaOf.set(row, m.Schema);
        row.classList.toggle('schema-error', undecoded(m.Schema));
      }
      rows().prepend(row);
    },

    loaded() {
      bar().removeAttribute('busy');
    },

    stopped() {
      Zq.ui.setRunning(button(), false, 'tool.start');
      bar().value = 0;
    },

    async showValue(row) {
      const partition = row.cells[0].textContent;
      const offset = row.cells[1].textContent;
      const value = await Zq.native.viewerValue(partition, offset);
      this.showBubble(row, value, headersOf.get(row) ?? [], schemaOf.get(row));
    },

    // The bubble under a row, with a message's value and headers (a search's rows too).
    showBubble(row, value, headers, schema) {
      const bubble = document.getElementById('bubble');
      showSchema(schema);
      Zq.dom.setValue(document.getElementById('bubble-plaintext'), bubbleText(value));
      showHeaders(headers);
      bubble.bubble.popupBelow(row);
    },

    async output() {
      if (rows().rows.length === 0) {
        await Zq.dialogs.alert(Zq.i18n.t('viewer.export.empty'));
        return;
      }
      const { t } = Zq.i18n;
      const path = await Zq.native.selectFile({
        mode: 'save', filter: t('viewer.export.filter'), ext: 'txt',
        path: `${Zq.native.documentsFolder()}/viewer.txt`, caption: t('file.saveAs'),
      });
      if (!path) return;
      if ((await Zq.native.outputViewerData(path)) === 1) await Zq.dialogs.alert(t('config.file.exported'));
    },
  };
})();
