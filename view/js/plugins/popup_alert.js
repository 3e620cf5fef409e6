// The message dialog: an icon by type, the text, and one button.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const ALERT_TYPES = {
    info: { letter: 'i', color: '#57C038', caption: '信息' },
    warning: { letter: '!', color: '#3399CC', caption: '警告' },
    error: { letter: '\u03A7', color: '#CC0033', caption: '错误' },
  };

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('ok', () => {
    const { dialog, dom } = Zq;
    const type = ALERT_TYPES[dialog.params.type] || ALERT_TYPES.info;
    const icon = document.getElementById('icon');
    dom.setText(icon, type.letter);
    icon.style.color = type.color;
    icon.style.borderColor = type.color;
    // Messages often carry text from the cluster or from Kafka errors: shown as text, never markup.
    dom.setText(document.getElementById('text'), String(dialog.params.text ?? ''));
    dialog.setCaption(dialog.params.caption ? String(dialog.params.caption) : type.caption);
    document.getElementById('ok').addEventListener('click', () => dialog.close(undefined));
  }));
})();
