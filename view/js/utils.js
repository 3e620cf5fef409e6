// What every tool of the page shares: the loading box that disables the page, file fields, and
// the start/stop buttons of the running tools.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // While disabled, nothing of the page reacts; the loading box and dialogs stay usable.
  function setPageDisabled(disabled) {
    document.body.classList.toggle('disabled', disabled);
    for (const element of document.body.children) {
      if (element.id === 'loading' || element.tagName === 'DIALOG' || element.tagName === 'SCRIPT') {
        continue;
      }
      element.inert = disabled;
    }
  }

  Zq.ui = {
    setPageDisabled,

    startLoading(text = '') {
      setPageDisabled(true);
      const box = document.getElementById('loading');
      const line = box.querySelector('p');
      if (text === '') Zq.i18n.setText(line, 'main.loading'); else Zq.dom.setText(line, text);
      box.hidden = false;
    },

    endLoading() {
      document.getElementById('loading').hidden = true;
      setPageDisabled(false);
    },

    // A button of class openfile fills the field its `for` names from a file-open dialog.
    async openFile(button) {
      const path = await Zq.native.selectFile({
        mode: 'open',
        filter: button.getAttribute('filter') || '',
        caption: button.getAttribute('caption') || '',
      });
      if (path) Zq.dom.setValue(document.getElementById(button.getAttribute('for')), path);
    },

    // A tool's start button: "running" while the tool runs, its idle caption (a key of the
    // catalogues) otherwise.
    setRunning(button, running, idleCaption) {
      button.setAttribute('opt', running ? '1' : '0');
      Zq.i18n.setText(button, running ? 'tool.running' : idleCaption);
    },
  };
})();
