// The open topic's settings panel: each setting's name, value, where the value comes from and
// whether it is a default, sensitive or read-only. The settings are asked for when the panel is
// shown, not with every topic opened: most opens never look at them.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // Where a value comes from, by the cluster's word for it: the catalogues name the known ones
  // (config.source.<word>); another shows as the cluster wrote it.
  const SOURCES = ['DYNAMIC_TOPIC_CONFIG', 'DYNAMIC_BROKER_CONFIG', 'DYNAMIC_DEFAULT_BROKER_CONFIG',
    'STATIC_BROKER_CONFIG', 'DEFAULT_CONFIG', 'UNKNOWN_CONFIG'];

  function sourceCell(source) {
    const cell = Zq.dom.element('td', { title: source });
    if (SOURCES.includes(source)) return Zq.i18n.setText(cell, `config.source.${source}`);
    cell.textContent = source;
    return cell;
  }

  const yesNo = (flag) => Zq.i18n.setText(Zq.dom.element('td'), flag ? 'config.yes' : 'config.no');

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
    const name = String(setting.Name ?? '');
    const value = element('td', {}, setting.Value == null ? '' : String(setting.Value));
    // A duration or size also as people read it (7天, 1 GiB, 无限), beside the raw value.
    const parts = Zq.units.readableParts(name, setting.Value);
    if (parts.length > 0) {
      const readable = element('span', { class: 'readable' });
      parts.forEach(([key, params], index) => {
        if (index > 0) readable.append(' ');
        readable.append(key === null ? element('span', {}, params) : Zq.i18n.setText(element('span'), key, params));
      });
      value.append(' ', readable);
    }
    const row = element('tr', setting.Default ? { 'data-name': name } : { class: 'set', 'data-name': name },
      element('td', {}, name),
      value,
      sourceCell(source),
      yesNo(setting.Default),
      yesNo(setting.Sensitive),
      yesNo(setting.ReadOnly));
    settingOf.set(row, setting);
    return row;
  }

  // Each row's setting, for its edit.
  const settingOf = new WeakMap();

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

    // A click on a setting's row edits it (a read-only one says it cannot be changed).
    async edit(row) {
      const setting = settingOf.get(row);
      if (setting === undefined) return;
      if (setting.ReadOnly) {
        await Zq.dialogs.warning(Zq.i18n.t('topicChange.setting.readOnly', { name: String(setting.Name) }));
        return;
      }
      await Zq.topicChange.open('setting', { setting });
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
