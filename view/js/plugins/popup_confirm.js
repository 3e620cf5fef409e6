// The confirmation dialog: 取消 (the default) answers 0, 确定 answers 1.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('cancel', () => {
    const { dialog, dom } = Zq;
    const icon = document.getElementById('icon');
    icon.style.color = '#3399CC';
    icon.style.borderColor = '#3399CC';
    dom.setText(document.getElementById('text'), String(dialog.params.text ?? ''));
    dialog.setCaption(dialog.params.caption ? String(dialog.params.caption) : '确认');
    document.getElementById('cancel').addEventListener('click', () => dialog.close(0));
    document.getElementById('ok').addEventListener('click', () => dialog.close(1));
  }));
})();
