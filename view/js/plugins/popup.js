// What the dialog pages share (Zq.dialog). A dialog page runs in a frame of the page that opened
// it (same origin), reads its parameters and the opener's skin from there, reaches the native side
// and the opener's message dialogs through the opener's Zq, and closes through the frame.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const host = window.frameElement;

  // Closes the dialog; the opener's promise resolves with `result` (undefined: no value).
  function close(result) {
    if (host) host.closeDialog(result);
  }

  Zq.dialog = {
    params: (host && host.dialogParams) || {},
    // The opening page's Zq: its native module and its dialogs.
    opener: parent.Zq,
    close,

    // A caption given as text (from outside, or chosen by the opener).
    setCaption(text) {
      document.title = text;
      if (host) host.setCaption(text);
    },

    // A caption of the catalogues, in the language of the moment and the next ones.
    caption(key, params) {
      Zq.i18n.setText(document.querySelector('title'), key, params);
      if (host) host.setCaptionKey(key, params);
    },

    // Sizes the dialog to its content again, for a dialog whose content grows or shrinks. Sized
    // to the content, then capped by the window: a long content scrolls inside.
    fit() {
      if (host) host.fitContent(document.body.offsetWidth, document.body.offsetHeight);
    },

    // Starts the dialog once its page is ready (the dialog's script calls this on
    // DOMContentLoaded): the opener's skin and language, `fill`, then the dialog sized to its content. Enter
    // presses the default button, Escape closes without a value.
    start(defaultButton, fill) {
      document.documentElement.setAttribute('theme', parent.Zq.config.skin);
      Zq.i18n.apply(document);
      fill();
      Zq.dialog.fit();
      document.body.classList.add('fitted');
      const button = document.getElementById(defaultButton);
      button.focus();
      document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          close(undefined);
        } else if (event.key === 'Enter' && !(event.target instanceof HTMLButtonElement)) {
          event.preventDefault();
          button.click();
        }
      });
    },
  };
})();
