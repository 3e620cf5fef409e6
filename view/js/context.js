// The connection item's context menu, filled just before it shows.
'use strict';

function connectContextMenu(item) {
  const opt = item.getAttribute('opt');
  const entry = (id, caption) => {
    const li = document.createElement('li');
    li.id = id;
    li.setAttribute('opt', opt);
    li.textContent = caption;
    return li;
  };
  const connected = item.querySelector('.ico_left.connected') !== null;
  document.getElementById('connect-context').replaceChildren(
    connected ? entry('context-disconnect', '断开') : entry('context-connect', '连接'),
    entry('context-edit-connect', '编辑'),
    document.createElement('hr'),
    entry('context-delete-connect', '删除'));
}
