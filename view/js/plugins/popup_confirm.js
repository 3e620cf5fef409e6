// The confirmation dialog: Cancel (the default) answers 0, OK answers 1.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('cancel', () => {
    const { dialog, dom } = Zq;
    const icon = document.getElementById('icon');
    icon.style.color = '#3399CC';
    icon.style.borderColor = '#3399CC';
    dom.setText(document.getElementById('text'), String(dialog.params.text ?? ''));
    if (dialog.params.caption) dialog.setCaption(String(dialog.params.caption)); else dialog.caption('dialog.confirm');
    document.getElementById('cancel').addEventListener('click', () => dialog.close(0));
    document.getElementById('ok').addEventListener('click', () => dialog.close(1));
  }));
})();
