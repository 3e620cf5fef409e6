// The open topic's settings panel: each setting's name, value, where the value comes from and
// whether it is a default, sensitive or read-only. The settings are asked for when the panel is
// shown, not with every topic opened: most opens never look at them.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // Where a value comes from, by the cluster's word for it.
  const SOURCES = {
    DYNAMIC_TOPIC_CONFIG: 'topic动态配置',
    DYNAMIC_BROKER_CONFIG: 'broker动态配置',
    DYNAMIC_DEFAULT_BROKER_CONFIG: '集群动态默认配置',
    STATIC_BROKER_CONFIG: 'broker静态配置',
    DEFAULT_CONFIG: '默认值',
    UNKNOWN_CONFIG: '未知',
  };

  const yesNo = (flag) => (flag ? '是' : '否');

  // The open topic as [connection, topic], and the one whose settings the table holds.
  let wanted = null;
  let filled = null;
  const same = (a, b) => a !== null && b !== null && a[0] === b[0] && a[1] === b[1];

  function panel() {
    return document.getElementById('right-fifth');
  }

  function body() {
    return document.querySelector('#topic-config tbody');
  }

  // A setting's row; a value set away from the default has its name in bold (main.css).
  function settingRow(setting) {
    const { element } = Zq.dom;
    const source = String(setting.Source ?? '');
    return element('tr', setting.Default ? {} : { class: 'set' },
      element('td', {}, String(setting.Name ?? '')),
      element('td', {}, setting.Value == null ? '' : String(setting.Value)),
      element('td', { title: source }, SOURCES[source] ?? source),
      element('td', {}, yesNo(setting.Default)),
      element('td', {}, yesNo(setting.Sensitive)),
      element('td', {}, yesNo(setting.ReadOnly)));
  }

  async function load(target) {
    const settings = await Zq.native.topicConfig(...target);
    // Another topic opened while this one was asked for: its answer is of no use.
    if (!same(target, wanted)) return;
    if (settings === null) return;
    body().replaceChildren(...settings.map(settingRow));
    filled = target;
  }

  Zq.topicConfig = {
    // A topic has been opened: the table empties and fills again once the panel shows.
    topicOpened(id, topic) {
      wanted = [id, topic];
      filled = null;
      Zq.dom.clear(body());
      if (panel().hasAttribute('expanded')) load(wanted);
    },

    async shown() {
      if (wanted !== null && !same(wanted, filled)) await load(wanted);
    },

    async refresh() {
      const target = await Zq.cluster.target();
      if (target === null) return;
      wanted = target;
      await load(target);
    },
  };

  // "expanded" is raised on the panel itself and does not bubble to the event table's root.
  panel().addEventListener('expanded', () => Zq.topicConfig.shown());
})();
