// The page's one table of event handlers. Each is delegated from the root and matches its target
// by selector, so elements that scripts add later (connection items, menu items, list items,
// table rows) are covered too. The handlers are looked up in Zq when the event comes.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  const nameOf = (opt) => {
    const connection = Zq.connections.item(opt);
    return connection ? connection.getAttribute('name') : '';
  };

  const EVENT_TABLE = [
    ['click', '.openfile', (element) => Zq.ui.openFile(element)],
    ['click', '#create-connect', () => Zq.connections.create()],
    ['click', '#skin menu li', (item) => Zq.config.chooseSkin(item.getAttribute('opt'))],
    ['click', '#language menu li', (item) => Zq.config.chooseLanguage(item.getAttribute('opt'))],
    ['click', '#connect-list li', (item) => Zq.connections.open(item.getAttribute('opt'), item.getAttribute('name'))],
    ['click', '#topics li', (item) => Zq.cluster.openTopic(item)],
    ['click', '#create-topic', () => Zq.cluster.createTopic()],
    ['click', '#refresh-partition', () => Zq.cluster.refreshPartitions()],
    ['click', '#groups li[opt]', (item) => Zq.group.open(item)],
    ['click', '#refresh-group', () => Zq.group.refresh()],
    ['click', '#group-reset', () => Zq.group.reset()],
    ['click', '#group-delete-offsets', () => Zq.group.deleteOffsets()],
    ['click', '#group-delete', () => Zq.group.remove()],
    ['click', '#group-snapshots .snapshot-undo', (button) => Zq.group.undo(button)],
    ['click', '#topic-add-partitions', () => Zq.topicChange.open('partitions')],
    ['click', '#topic-empty', () => Zq.topicChange.open('empty')],
    ['click', '#topic-delete', () => Zq.topicChange.open('delete')],
    ['click', '#topic-config tbody tr', (row) => Zq.topicConfig.edit(row)],
    ['click', '#refresh-topic-config', () => Zq.topicConfig.refresh()],
    ['click', '#context-connect', (item) => Zq.connections.open(item.getAttribute('opt'), nameOf(item.getAttribute('opt')))],
    ['click', '#context-disconnect', (item) => Zq.connections.close(item)],
    ['click', '#context-edit-connect', (item) => Zq.connections.edit(item)],
    ['click', '#context-doctor-connect', (item) => Zq.connections.diagnoseSaved(item)],
    ['click', '#context-delete-connect', (item) => Zq.connections.remove(item)],
    ['click', '#load-viewer-data', (button) => {
      if (button.getAttribute('opt') === '0') Zq.find.start(button);
      else if (Zq.find.running()) Zq.find.stop();
      else Zq.viewer.stop();
    }],
    ['click', '#data-list tbody tr', (row) => Zq.viewer.showValue(row)],
    ['click', '#find-list tbody tr', (row) => Zq.find.showValue(row)],
    ['click', '#find-list th[data-sort]', (heading) => Zq.find.sortBy(heading.dataset.sort)],
    ['click', '#find-continue', () => Zq.find.resume()],
    // The partitions' lines are written when the list opens, after the click has opened it.
    ['click', '#find-detail summary', () => requestAnimationFrame(() => Zq.find.toggleRanges())],
    ['input', '#find-row', (row, event) => Zq.find.changed(event.target)],
    ['click', '#viewer-output', () => Zq.find.output()],
    ['click', '#debug-producer', () => Zq.debug.produce()],
    ['click', '#debug-consumer', (button) => {
      if (button.getAttribute('opt') === '0') Zq.debug.startConsumer(button); else Zq.debug.stopConsumer();
    }],
    ['click', '#batch-switch', (element) => Zq.batch.switchMode(element)],
    ['click', '#batch-start-btn', (button) => Zq.batch.start(button)],
    ['click', '#input-config', () => Zq.config.input()],
    ['click', '#output-config', () => Zq.config.output()],
    ['contextmenusetup', '#connect-list li', (item) => Zq.context.fill(item)],
  ];

  // Menus: a right click on a connection item fills and shows the connection menu at the pointer
  // ("contextmenusetup" comes first); the skin button drops its menu down; any click closes them.
  function hideMenus() {
    for (const menu of document.querySelectorAll('menu.context')) menu.hidden = true;
  }

  function wire(root) {
    for (const [type, selector, action] of EVENT_TABLE) {
      root.addEventListener(type, (event) => {
        const element = event.target.closest(selector);
        if (element && root.contains(element)) action(element, event);
      });
    }
    root.addEventListener('contextmenu', (event) => {
      const item = event.target.closest('#connect-list li');
      if (!item) return;
      event.preventDefault();
      hideMenus();
      item.dispatchEvent(new Event('contextmenusetup', { bubbles: true }));
      const menu = document.getElementById('connect-context');
      menu.hidden = false;
      menu.style.left = `${Math.min(event.clientX, window.innerWidth - menu.offsetWidth)}px`;
      menu.style.top = `${Math.min(event.clientY, window.innerHeight - menu.offsetHeight)}px`;
    });
    // A press outside the open menus closes them; choosing an item closes its menu.
    root.addEventListener('mousedown', (event) => {
      if (!event.target.closest('menu.context') && !event.target.closest('#skin, #language')) hideMenus();
    });
    root.addEventListener('click', (event) => {
      if (event.target.closest('menu.context li')) {
        hideMenus();
        return;
      }
      const button = event.target.closest('#skin, #language');
      if (button) {
        const menu = button.querySelector('menu');
        const open = menu.hidden;
        hideMenus();
        menu.hidden = !open;
      }
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') hideMenus();
    });
  }

  Zq.events = { wire };
})();
