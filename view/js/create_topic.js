// The new-topic dialog: closes with the name once the cluster has the topic.
'use strict';

onDialogReady('cancel', () => {
  setCaption('新建Topic');
  const name = document.getElementById('topic-name');
  document.getElementById('cancel').addEventListener('click', () => closeDialog(undefined));
  document.getElementById('ok').addEventListener('click', async () => {
    if (name.value === '') {
      await parent.warning('topic名称不能为空');
      return;
    }
    // Listed only when created: a failure has been shown and the dialog stays.
    if ((await mainView.CreateTopic(String(dialogParams.connectId), name.value)) === 1) {
      closeDialog(name.value);
    }
  });
});
