// The connection item's context menu, filled just before it shows.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  Zq.context = {
    fill(item) {
      const opt = item.getAttribute('opt');
      const entry = (id, caption) => Zq.dom.element('li', { id, opt }, caption);
      document.getElementById('connect-context').replaceChildren(
        Zq.connections.isConnected(item) ? entry('context-disconnect', '断开') : entry('context-connect', '连接'),
        entry('context-edit-connect', '编辑'),
        Zq.dom.element('hr'),
        entry('context-delete-connect', '删除'));
    },
  };
})();
