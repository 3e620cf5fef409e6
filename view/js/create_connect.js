// The connection dialog: a new connection (id "") or an edit of a saved one.
'use strict';

onDialogReady('cancel', () => {
  const id = String(dialogParams.id ?? '');
  const field = (name) => document.getElementById(name);
  setCaption(id === '' ? '新建连接' : '编辑连接');
  if (id !== '') {
    mainView.GetConnectInfo(id).then((text) => {
      if (typeof text !== 'string') return;
      const info = JSON.parse(text);
      field('name').value = info.Name;
      field('addr').value = info.Addr;
      const version = info.Version.replaceAll('_', '.');
      // A saved version the list does not offer (a hand-edited or imported file) is shown as
      // it is, so that 确定 keeps it instead of saving an empty one.
      const versions = field('version');
      if (!Array.from(versions.options).some((option) => option.value === version)) {
        versions.add(new Option(version, version));
      }
      versions.value = version;
      field('label').value = info.Label;
    });
  }
  field('cancel').addEventListener('click', () => closeDialog(undefined));
  field('ok').addEventListener('click', async () => {
    const form = {
      name: field('name').value, addr: field('addr').value,
      version: field('version').value, label: field('label').value,
    };
    if (form.name === '') {
      await parent.warning('名称不能为空');
      return;
    }
    if (form.addr === '') {
      await parent.warning('地址不能为空');
      return;
    }
    const key = await mainView.CreateConnect(id, JSON.stringify(form));
    if (typeof key === 'string' && key !== '') closeDialog(JSON.stringify({ ...form, key }));
  });
});
