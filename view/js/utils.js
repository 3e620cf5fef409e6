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
      Zq.dom.setText(box.querySelector('p'), text === '' ? '请稍候...' : text);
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

    // A tool's start button: "已启动" while the tool runs, its idle caption otherwise.
    setRunning(button, running, idleCaption) {
      button.setAttribute('opt', running ? '1' : '0');
      Zq.dom.setText(button, running ? '已启动' : idleCaption);
    },
  };
})();
