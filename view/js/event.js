// The page's one table of event handlers. Each is delegated from the root and matches its target
// by selector, so elements that scripts add later (connection items, menu items, list items,
// table rows) are covered too.
'use strict';

const EVENT_TABLE = [
  ['click', '.openfile', (element) => openFile(element)],
  ['click', '#create-connect', () => createConnect()],
  ['click', '#skin menu li', (item) => {
    const opt = item.getAttribute('opt');
    document.documentElement.setAttribute('theme', opt === 'light' ? 'light' : 'dark');
    view.SetSkin(opt);
    SKIN = opt;
  }],
  ['click', '#connect-list li', (item) => openConnect(item.getAttribute('opt'), item.getAttribute('name'))],
  ['click', '#topics li', (item) => openTopic(item)],
  ['click', '#create-topic', () => createTopic()],
  ['click', '#refresh-partition', () => refreshPartition()],
  ['click', '#context-connect', (item) => {
    const opt = item.getAttribute('opt');
    const connection = Array.from(document.querySelectorAll('#connect-list li'))
      .find((li) => li.getAttribute('opt') === opt);
    openConnect(opt, connection ? connection.getAttribute('name') : '');
  }],
  ['click', '#context-disconnect', (item) => closeConnect(item)],
  ['click', '#context-edit-connect', (item) => editConnect(item)],
  ['click', '#context-delete-connect', (item) => deleteConnect(item)],
  ['click', '#load-viewer-data', (button) => {
    if (button.getAttribute('opt') === '0') loadViewerData(button); else closeViewer();
  }],
  ['click', '#data-list tbody tr', (row) => bubblePopup(row)],
  ['click', '#viewer-output', (button) => outputViewerData(button)],
  ['click', '#debug-producer', (button) => openProducer(button)],
  ['click', '#debug-consumer', (button) => {
    if (button.getAttribute('opt') === '0') openConsumer(button); else closeConsumer();
  }],
  ['click', '#batch-switch', (element) => batchSwitch(element)],
  ['click', '#batch-start-btn', (button) => startBatch(button)],
  ['click', '#input-config', () => inputConfig()],
  ['click', '#output-config', () => outputConfig()],
  ['contextmenusetup', '#connect-list li', (item) => connectContextMenu(item)],
];

// Menus: a right click on a connection item fills and shows the connection menu at the pointer
// ("contextmenusetup" comes first); the skin button drops its menu down; any click closes them.
function hideMenus() {
  for (const menu of document.querySelectorAll('menu.context')) menu.hidden = true;
}

function wireEvents(root) {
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
    if (!event.target.closest('menu.context') && !event.target.closest('#skin')) hideMenus();
  });
  root.addEventListener('click', (event) => {
    if (event.target.closest('menu.context li')) {
      hideMenus();
      return;
    }
    const skin = event.target.closest('#skin');
    if (skin) {
      const menu = skin.querySelector('menu');
      const open = menu.hidden;
      hideMenus();
      menu.hidden = !open;
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hideMenus();
  });
}

document.addEventListener('DOMContentLoaded', () => wireEvents(document.documentElement));
