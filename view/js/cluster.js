// The open connection's cluster: the topics, brokers and groups lists, a topic's partitions, and
// new topics.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // An item of a centre list: the icon (painted by the item itself, see main.css), a space, the
  // text. Without an icon, the text alone.
  function listItem(icon, text, attributes = {}) {
    return icon ? Zq.dom.element('li', { class: `icon-${icon}`, ...attributes }, ` ${text}`)
      : Zq.dom.element('li', attributes, text);
  }

  function topicItem(name) {
    return listItem('topic', name, { opt: name });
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
    topicItem,

    makeCurrent(item) {
      for (const other of item.parentElement.children) other.classList.toggle('current', other === item);
    },

    // The guard of the tools that act on the current topic: [connection, topic], or null once the
    // user has been told what is missing.
    async target() {
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return null;
      const topic = currentTopic();
      if (topic === undefined) {
        await Zq.dialogs.error('topic读取失败');
        return null;
      }
      return [id, topic];
    },

    // Shows these topic names as the Topics list.
    showTopics(names) {
      document.getElementById('topics').replaceChildren(...names.map(topicItem));
    },

    async loadTopics(id) {
      Zq.dom.clear(document.getElementById('topics'));
      Zq.cluster.showTopics(await Zq.native.topics(id));
    },

    async loadBrokers(id) {
      const list = document.getElementById('brokers');
      Zq.dom.clear(list);
      const brokers = await Zq.native.brokers(id);
      list.replaceChildren(...brokers.map((b) => listItem('broker', `[${b.Id}] ${b.Addr}`)));
    },

    async loadGroups(id) {
      const list = document.getElementById('groups');
      Zq.dom.clear(list);
      const groups = await Zq.native.groups(id);
      if (groups === null) {
        list.replaceChildren(listItem(null, '当前kafka版本不支持此功能'));
        return;
      }
      list.replaceChildren(...groups.map((g) => listItem('broker', g)));
    },

    async openTopic(item) {
      if (currentTopic() === item.getAttribute('opt')) return;
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return;
      const topic = item.getAttribute('opt');
      await showPartitions(id, topic);
      Zq.native.closeRole(id);
      Zq.dom.clear(document.querySelector('#data-list tbody'));
      Zq.cluster.makeCurrent(item);
      Zq.dom.setText(document.getElementById('topic-name'), topic);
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
})();
