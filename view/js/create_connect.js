// The connection dialog: a new connection (id "") or an edit of a saved one. Closes with the saved
// connection ({ name, addr, version, label, key }).
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('cancel', () => {
    const { dialog, dom } = Zq;
    const { native, dialogs } = dialog.opener;
    const id = String(dialog.params.id ?? '');
    const field = (name) => document.getElementById(name);
    dialog.setCaption(id === '' ? '新建连接' : '编辑连接');
    if (id !== '') {
      native.connectInfo(id).then((info) => {
        if (!info) return;
        dom.setValue(field('name'), info.Name);
        dom.setValue(field('addr'), info.Addr);
        const version = info.Version.replaceAll('_', '.');
        // A saved version the list does not offer (a hand-edited or imported file) is shown as
        // it is, so that 确定 keeps it instead of saving an empty one.
        const versions = field('version');
        if (!Array.from(versions.options).some((option) => option.value === version)) {
          versions.add(dom.element('option', { value: version }, version));
        }
        dom.setValue(versions, version);
        dom.setValue(field('label'), info.Label);
      });
    }
    field('cancel').addEventListener('click', () => dialog.close(undefined));
    field('ok').addEventListener('click', async () => {
      const form = {
        name: field('name').value, addr: field('addr').value,
        version: field('version').value, label: field('label').value,
      };
      if (form.name === '') {
        await dialogs.warning('名称不能为空');
        return;
      }
      if (form.addr === '') {
        await dialogs.warning('地址不能为空');
        return;
      }
      const key = await native.createConnect(id, form);
      if (typeof key === 'string' && key !== '') dialog.close({ ...form, key });
    });
  }));
})();
