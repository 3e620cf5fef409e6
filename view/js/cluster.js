// The open connection's cluster: the topics, brokers and groups lists, a topic's partitions, and
// new topics.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // An item of a centre list: its icon (the item's background, main.css), a space, the text.
  // Without an icon, the text alone.
  function listItem(icon, text, attributes = {}) {
    return icon ? Zq.dom.element('li', { class: `icon-${icon}`, ...attributes }, ` ${text}`)
      : Zq.dom.element('li', attributes, text);
  }

  function topicItem(name) {
    return listItem('topic', name, { opt: name });
  }

  // A list's items go in blocks of BLOCK_ITEMS that the engine lays out only when they come near
  // the view (content-visibility, main.css): a list of thousands of topics or groups shows at once
  // and scrolls as before, and every item is in it from the start. The items of a block count
  // for its height until it has been laid out.
  const BLOCK_ITEMS = 100;
  function fill(list, items) {
    const blocks = [];
    for (let at = 0; at < items.length; at += BLOCK_ITEMS) {
      const block = Zq.dom.element('div', { class: 'list-block' });
      block.style.setProperty('--items', Math.min(BLOCK_ITEMS, items.length - at));
      block.append(...items.slice(at, at + BLOCK_ITEMS));
      blocks.push(block);
    }
    list.replaceChildren(...blocks);
  }

  function currentTopic() {
    const item = document.querySelector('#topics li.current');
    return item ? item.getAttribute('opt') : undefined;
  }

  async function showPartitions(id, topic) {
    const rows = await Zq.native.partitions(id, topic);
    document.querySelector('#partitions tbody').replaceChildren(...rows.map((p) => Zq.dom.row(
      [p.Id, p.DataSize, p.OffsetOldest, p.OffsetNewest, p.Leader, (p.Replicas || []).join(',')])));
  }

  Zq.cluster = {
    makeCurrent(item) {
      for (const other of item.closest('ul').querySelectorAll('li.current')) other.classList.remove('current');
      item.classList.add('current');
    },

    // The guard of the tools that act on the current topic: [connection, topic], or null once the
    // user has been told what is missing.
    async target() {
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return null;
      const topic = currentTopic();
      if (topic === undefined) {
        await Zq.dialogs.error(Zq.i18n.t('cluster.topic.missing'));
        return null;
      }
      return [id, topic];
    },

    // Shows these topic names as the Topics list.
    showTopics(names) {
      fill(document.getElementById('topics'), names.map(topicItem));
    },

    async loadTopics(id) {
      Zq.dom.clear(document.getElementById('topics'));
      Zq.cluster.showTopics(await Zq.native.topics(id));
    },

    async loadBrokers(id) {
      const list = document.getElementById('brokers');
      Zq.dom.clear(list);
      const brokers = await Zq.native.brokers(id);
      fill(list, brokers.map((b) => listItem('broker', `[${b.Id}] ${b.Addr}`)));
    },

    async loadGroups(id) {
      const list = document.getElementById('groups');
      Zq.dom.clear(list);
      const groups = await Zq.native.groups(id);
      if (groups === null) {
        fill(list, [Zq.i18n.setText(listItem(null, ''), 'cluster.groups.unsupported')]);
        return;
      }
      fill(list, groups.map((g) => listItem('broker', g, { opt: g })));
    },

    async openTopic(item) {
      if (currentTopic() === item.getAttribute('opt')) return;
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return;
      const topic = item.getAttribute('opt');
      await showPartitions(id, topic);
      Zq.native.closeRole(id);
      Zq.dom.clear(document.querySelector('#data-list tbody'));
      Zq.group.close();
      Zq.cluster.makeCurrent(item);
      Zq.dom.setText(document.getElementById('topic-name'), topic);
      Zq.topicConfig.topicOpened(id, topic);
      await Zq.find.topicOpened(id, topic);
      document.getElementById('mask').hidden = true;
    },

    async refreshPartitions() {
      const target = await Zq.cluster.target();
      if (target) await showPartitions(...target);
    },

    async createTopic() {
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return;
      const name = await Zq.dialogs.show('create_topic.html', { id: 0, connectId: id }, { width: 400, height: 170 });
      if (name) document.getElementById('topics').prepend(topicItem(name));
    },
  };

  // The writes to the open topic, each through its dialog (topic_change.html), and what the
  // panels show once one is done.
  Zq.topicChange = {
    async open(mode, extra = {}) {
      const target = await Zq.cluster.target();
      if (target === null) return;
      const [id, topic] = target;
      const partitions = mode === 'empty' || mode === 'partitions'
        ? (await Zq.native.partitions(id, topic)).map((p) => p.Id) : [];
      const outcome = await Zq.dialogs.show('topic_change.html',
        { mode, connectId: id, topic, partitions, ...extra }, { width: mode === 'empty' ? 560 : 460 });
      if (outcome === undefined) return;
      if (mode === 'delete') {
        for (const item of document.querySelectorAll('#topics li.current')) item.remove();
        Zq.dom.clear(document.getElementById('topic-name'));
        Zq.dom.clear(document.querySelector('#partitions tbody'));
        document.getElementById('mask').hidden = false;
        await Zq.dialogs.alert(Zq.i18n.t('topicChange.delete.done', { topic }));
      } else if (mode === 'setting') {
        await Zq.topicConfig.refresh();
      } else {
        await showPartitions(id, topic);
      }
    },
  };
})();
