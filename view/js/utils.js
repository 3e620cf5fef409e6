// The page's shared functions: message and confirmation dialogs, the loading box, file fields.
// errorBox, alert, warning and error are also called by name from the native side.
'use strict';

// Opens a dialog page under ROOTPATH modally over this page, at the given width and height or
// else at its content's size. Resolves with what the dialog closes with: undefined when it was
// closed by its close button or Escape.
function showDialog(page, params, size = {}) {
  return new Promise((resolve) => {
    const dialog = document.createElement('dialog');
    dialog.className = 'popup-dialog';
    const caption = document.createElement('div');
    caption.className = 'dialog-caption';
    const title = document.createElement('span');
    const close = document.createElement('button');
    close.className = 'dialog-close';
    close.textContent = '\u00D7';
    caption.append(title, close);

    const frame = document.createElement('iframe');
    frame.dialogParams = params;
    let closed = false;
    frame.closeDialog = (result) => {
      if (closed) return;
      closed = true;
      dialog.close();
      dialog.remove();
      resolve(result);
    };
    frame.setCaption = (text) => { title.textContent = text; };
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
    frame.src = ROOTPATH + page;
    dialog.append(caption, frame);
    document.body.appendChild(dialog);
    dialog.showModal();
  });
}

function messageBox(type, text) {
  return showDialog('js/plugins/popup_alert.html', { type, caption: '', text: String(text) });
}

async function alert(text) { await messageBox('info', text); }
async function warning(text) { await messageBox('warning', text); }
async function error(text) { await messageBox('error', text); }

// Every failing native function ends here: the message, then the page is usable again.
async function errorBox(text) {
  await error(text);
  setPageDisabled(false);
}

// Resolves with 1 for 确定, 0 for 取消, undefined when the dialog was closed otherwise.
function confirm(text, caption = '') {
  return showDialog('js/plugins/popup_confirm.html', { text: String(text), caption });
}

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

function startLoading(text = '') {
  setPageDisabled(true);
  const box = document.getElementById('loading');
  box.querySelector('p').textContent = text === '' ? '请稍候...' : text;
  box.hidden = false;
}

function endLoading() {
  document.getElementById('loading').hidden = true;
  setPageDisabled(false);
}

// A button of class openfile fills the field its `for` names from a file-open dialog.
async function openFile(button) {
  const path = await view.selectFile({
    mode: 'open',
    filter: button.getAttribute('filter') || '',
    caption: button.getAttribute('caption') || '',
  });
  if (path) document.getElementById(button.getAttribute('for')).value = path;
}
