// The message dialog: an icon by type, the text, and one button.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const ALERT_TYPES = {
    info: { letter: 'i', color: '#57C038', caption: 'dialog.info' },
    warning: { letter: '!', color: '#3399CC', caption: 'dialog.warning' },
    error: { letter: '\u03A7', color: '#CC0033', caption: 'dialog.error' },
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
    if (dialog.params.caption) dialog.setCaption(String(dialog.params.caption)); else dialog.caption(type.caption);
    document.getElementById('ok').addEventListener('click', () => dialog.close(undefined));
  }));
})();
