// The message dialog: an icon by type, the text, and one button.
'use strict';

const ALERT_TYPES = {
  info: { letter: 'i', color: '#57C038', caption: '信息' },
  warning: { letter: '!', color: '#3399CC', caption: '警告' },
  error: { letter: '\u03A7', color: '#CC0033', caption: '错误' },
};

onDialogReady('ok', () => {
  const type = ALERT_TYPES[dialogParams.type] || ALERT_TYPES.info;
  const icon = document.getElementById('icon');
  icon.textContent = type.letter;
  icon.style.color = type.color;
  icon.style.borderColor = type.color;
  // Messages often carry text from the cluster or from Kafka errors: shown as text, never markup.
  document.getElementById('text').textContent = String(dialogParams.text ?? '');
  setCaption(dialogParams.caption ? String(dialogParams.caption) : type.caption);
  document.getElementById('ok').addEventListener('click', () => closeDialog(undefined));
});
