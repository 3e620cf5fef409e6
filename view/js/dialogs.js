// The page's modal dialogs: a dialog page in a frame over the page, the message dialogs and the
// confirmation. The native side reaches the message dialogs through the page functions in calls.js.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const ROOT = 'this://app/';

  // Opens a dialog page under ROOT modally over this page, at the given width and height or else
  // at its content's size. Resolves with what the dialog closes with: undefined when it was
  // closed by its close button or Escape.
  function show(page, params, size = {}) {
    return new Promise((resolve) => {
      const { element, setText } = Zq.dom;
      const title = element('span');
      const close = element('button', { class: 'dialog-close' }, '\u00D7');
      const caption = element('div', { class: 'dialog-caption' }, title, close);
      const frame = element('iframe');
      const dialog = element('dialog', { class: 'popup-dialog' });
      frame.dialogParams = params;
      let closed = false;
      frame.closeDialog = (result) => {
        if (closed) return;
        closed = true;
        dialog.close();
        dialog.remove();
        resolve(result);
      };
      frame.setCaption = (text) => setText(title, text);
      // A caption from the catalogues, which a change of language redoes.
      frame.setCaptionKey = (key, params) => Zq.i18n.setText(title, key, params);
      // The dialog takes its content's size but never grows past the window.
      frame.fitContent = (width, height) => {
        frame.style.width = `${Math.min(Math.ceil(size.width || width), window.innerWidth - 40)}px`;
        frame.style.height = `${Math.min(Math.ceil(size.height || height), window.innerHeight - 80)}px`;
      };
      if (size.width) frame.style.width = `${size.width}px`;
      frame.addEventListener('load', () => frame.focus());
      close.addEventListener('click', () => frame.closeDialog(undefined));
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        frame.closeDialog(undefined);
      });
      frame.src = ROOT + page;
      dialog.append(caption, frame);
      document.body.appendChild(dialog);
      dialog.showModal();
    });
  }

  function message(type, text) {
    return show('js/plugins/popup_alert.html', { type, caption: '', text: String(text) });
  }

  Zq.dialogs = {
    show,
    async alert(text) { await message('info', text); },
    async warning(text) { await message('warning', text); },
    async error(text) { await message('error', text); },
    // Every failing native function ends here: the message, then the page is usable again.
    async errorBox(text) {
      await Zq.dialogs.error(text);
      Zq.ui.setPageDisabled(false);
    },
    // Resolves with 1 for 确定, 0 for 取消, undefined when the dialog was closed otherwise.
    confirm(text, caption = '') {
      return show('js/plugins/popup_confirm.html', { text: String(text), caption });
    },
  };
})();
