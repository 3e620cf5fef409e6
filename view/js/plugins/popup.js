// What the dialog pages share. A dialog page runs in a frame of the page that opened it (same
// origin), reads its parameters and the opener's SKIN from there, and closes through it.
'use strict';

const dialogHost = window.frameElement;
const dialogParams = (dialogHost && dialogHost.dialogParams) || {};
var SKIN = parent.SKIN;
var mainView = parent.mainView;

// Closes the dialog; the opener's promise resolves with `result` (undefined: no value).
function closeDialog(result) {
  if (dialogHost) dialogHost.closeDialog(result);
}

function setCaption(text) {
  document.title = text;
  if (dialogHost) dialogHost.setCaption(text);
}

// Runs `start` once the page is ready, then sizes the dialog to its content. Enter presses the
// default button, Escape closes without a value.
function onDialogReady(defaultButton, start) {
  document.addEventListener('DOMContentLoaded', () => {
    document.documentElement.setAttribute('theme', SKIN);
    start();
    // Sized to the content, then capped by the window: a long text scrolls inside.
    if (dialogHost) dialogHost.fitContent(document.body.offsetWidth, document.body.offsetHeight);
    document.body.classList.add('fitted');
    const button = document.getElementById(defaultButton);
    button.focus();
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        closeDialog(undefined);
      } else if (event.key === 'Enter' && !(event.target instanceof HTMLButtonElement)) {
        event.preventDefault();
        button.click();
      }
    });
  });
}
