// The import panel: many messages at once from pasted text or from a file.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const BATCH_TEXT_LINES = 5000;
  const bar = () => document.getElementById('batch-loading');
  const startButton = () => document.getElementById('batch-start-btn');

  Zq.batch = {
    // Shows the text editor or the file field, as the switch says.
    switchMode(element) {
      const file = element.switch.value === 2;
      document.getElementById('batch-file-select').hidden = !file;
      bar().hidden = !file;
      document.querySelector('.batch-plaintext-box').hidden = file;
    },

    async start(button) {
      const target = await Zq.cluster.target();
      if (!target) return;
      if (document.getElementById('batch-switch').switch.value !== 2) {
        // The editor separates lines with LF; each line is sent as one message, so the lines are
        // handed over with the CR LF separators the native side splits at.
        const text = document.getElementById('batch-plaintext').value.trim().replace(/\r?\n/g, '\r\n');
        if (text === '') {
          await Zq.dialogs.error(Zq.i18n.t('batch.text.missing'));
          return;
        }
        if (text.split('\r\n').length > BATCH_TEXT_LINES) {
          await Zq.dialogs.error(Zq.i18n.t('batch.text.tooLong', { lines: BATCH_TEXT_LINES }));
          return;
        }
        button.disabled = true;
        Zq.native.writeText(target[0], target[1], text);
      } else {
        const path = document.getElementById('batch-file').value;
        if (path === '') {
          await Zq.dialogs.error(Zq.i18n.t('batch.file.missing'));
          return;
        }
        Zq.native.writeFile(target[0], target[1], path);
        button.disabled = true;
      }
    },

    // What the native side reports while a batch is written.
    began(lines) {
      bar().max = lines;
      bar().value = 0;
    },

    progress(count) {
      bar().value = Math.min(bar().value + count, bar().max);
    },

    async fileWritten() {
      bar().value = bar().max;
      Zq.dom.setValue(document.getElementById('batch-file'), '');
      await Zq.dialogs.alert(Zq.i18n.t('batch.file.done'));
      startButton().disabled = false;
    },

    async textWritten() {
      Zq.dom.setValue(document.getElementById('batch-plaintext'), '');
      await Zq.dialogs.alert(Zq.i18n.t('batch.text.done'));
      startButton().disabled = false;
    },

    // A failed batch: its message has come through error(); the button works again.
    failed() {
      startButton().disabled = false;
    },
  };
})();
