// The confirmation dialog: 取消 (the default) answers 0, 确定 answers 1.
'use strict';

onDialogReady('cancel', () => {
  const icon = document.getElementById('icon');
  icon.style.color = '#3399CC';
  icon.style.borderColor = '#3399CC';
  document.getElementById('text').textContent = String(dialogParams.text ?? '');
  setCaption(dialogParams.caption ? String(dialogParams.caption) : '确认');
  document.getElementById('cancel').addEventListener('click', () => closeDialog(0));
  document.getElementById('ok').addEventListener('click', () => closeDialog(1));
});
