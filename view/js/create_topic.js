// The new-topic dialog: closes with the name once the cluster has the topic.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('cancel', () => {
    const { dialog } = Zq;
    const { native, dialogs } = dialog.opener;
    dialog.caption('topic.dialog.caption');
    const name = document.getElementById('topic-name');
    document.getElementById('cancel').addEventListener('click', () => dialog.close(undefined));
    document.getElementById('ok').addEventListener('click', async () => {
      if (name.value === '') {
        await dialogs.warning(Zq.i18n.t('topic.dialog.name.missing'));
        return;
      }
      // Listed only when created: a failure has been shown and the dialog stays.
      if ((await native.createTopic(String(dialog.params.connectId), name.value)) === 1) {
        dialog.close(name.value);
      }
    });
  }));
})();
