// The connection item's context menu, filled just before it shows.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  Zq.context = {
    fill(item) {
      const opt = item.getAttribute('opt');
      const entry = (id, key) => Zq.i18n.setText(Zq.dom.element('li', { id, opt }), key);
      document.getElementById('connect-context').replaceChildren(
        Zq.connections.isConnected(item)
          ? entry('context-disconnect', 'connect.context.disconnect') : entry('context-connect', 'connect.context.connect'),
        entry('context-edit-connect', 'connect.context.edit'),
        entry('context-doctor-connect', 'connect.context.doctor'),
        Zq.dom.element('hr'),
        entry('context-delete-connect', 'connect.context.delete'));
    },
  };
})();
