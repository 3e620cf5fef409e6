// A consumer group in the right column: its state and members, and for each partition of its
// topics the committed offset, the end offset, the lag and the member that owns it, with the lag
// summed per topic. It takes the place of the topic's tabs until a topic is opened again.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // An offset or a lag as the tables show it: a number as it is (a negative lag too), or the mark
  // of what is not known.
  const shown = (value, missing) => (value === null || value === undefined ? missing : value);

  // A partition without a committed offset has no lag ('-'); one whose end could not be read has
  // an unknown one ('?').
  function lagOf(p) {
    if (p.Committed === null) return '-';
    return shown(p.Lag, '?');
  }

  function show(detail) {
    const { rows, setText } = Zq.dom;
    setText(document.getElementById('group-state'), detail.State);
    setText(document.getElementById('group-member-count'), detail.Members.length);
    document.querySelector('#group-members tbody').replaceChildren(
      rows(detail.Members.map((m) => [m.ClientId, m.Host])));
    document.querySelector('#group-topics tbody').replaceChildren(
      rows(detail.Topics.map((t) => [t.Topic, shown(t.Lag, '-')])));
    document.querySelector('#group-partitions tbody').replaceChildren(
      rows(detail.Partitions.map((p) => [p.Topic, p.Partition, shown(p.Committed, '-'),
        shown(p.End, '?'), lagOf(p), p.Owner])));
  }

  // What stays of a group that could not be read (the error has been shown): no rows that would
  // pass for its current ones.
  function showFailed() {
    Zq.i18n.setText(document.getElementById('group-state'), 'group.failed');
    Zq.dom.setText(document.getElementById('group-member-count'), 0);
    for (const id of ['group-members', 'group-topics', 'group-partitions']) {
      Zq.dom.clear(document.querySelector(`#${id} tbody`));
    }
  }

  function currentGroup() {
    const item = document.querySelector('#groups li.current');
    return item ? item.getAttribute('opt') : undefined;
  }

  // A snapshot's time as the local time it was taken, to the second.
  function localTime(ms) {
    const date = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} `
      + `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  }

  // The snapshots of the group's resets, newest first, each with its 撤销.
  function showSnapshots(snapshots) {
    const { element } = Zq.dom;
    document.querySelector('#group-snapshots tbody').replaceChildren(...snapshots.map((s) => element('tr', {},
      element('td', {}, localTime(s.time)), element('td', {}, String(s.partitions)), element('td', {}, s.name),
      element('td', {}, Zq.i18n.setText(element('button', { class: 'snapshot-undo', opt: s.name }), 'group.snapshots.undo')))));
    document.getElementById('group-snapshots').hidden = snapshots.length === 0;
    document.getElementById('group-snapshots-none').hidden = snapshots.length > 0;
  }

  // The group now shown: its connection, name and topics.
  let current = null;

  // Each load counts; an answer that a later load has overtaken is dropped.
  let loads = 0;
  async function load(id, group) {
    const mine = ++loads;
    const [detail, snapshots] = await Promise.all([Zq.native.group(id, group),
      Zq.connections.isReadOnly(id) ? [] : Zq.native.groupResetSnapshots(id, group)]);
    if (mine !== loads) return;
    current = { id, group, topics: detail === null ? [] : detail.Topics.map((t) => t.Topic) };
    if (detail === null) showFailed(); else show(detail);
    showSnapshots(snapshots);
  }

  // The dialog that changes the group's offsets; the panel reads the group again after a write.
  async function change(params, size) {
    const id = await Zq.connections.requireOpen();
    if (id === undefined || current === null || current.id !== id) return;
    const outcome = await Zq.dialogs.show('group_change.html', { connectId: id, group: current.group, topics: current.topics, ...params }, size);
    if (outcome !== undefined) await load(id, current.group);
  }

  Zq.group = {
    async open(item) {
      const id = await Zq.connections.requireOpen();
      if (id === undefined) return;
      const group = item.getAttribute('opt');
      Zq.cluster.makeCurrent(item);
      // The right column shows the group now, no longer a topic: opening a topic again shows it.
      for (const topic of document.querySelectorAll('#topics li.current')) topic.classList.remove('current');
      Zq.dom.setText(document.getElementById('group-name'), group);
      document.getElementById('frame-right').classList.add('group-open');
      document.getElementById('mask').hidden = true;
      await load(id, group);
    },

    async refresh() {
      const id = await Zq.connections.requireOpen();
      const group = currentGroup();
      if (id !== undefined && group !== undefined) await load(id, group);
    },

    reset: () => change({ mode: 'reset' }, { width: 640 }),
    undo: (button) => change({ mode: 'undo', snapshot: button.getAttribute('opt') }, { width: 640 }),
    deleteOffsets: () => change({ mode: 'deleteOffsets' }, { width: 420 }),

    // Deletes the group once the user has confirmed it by name; refused natively while it has
    // members. The group then leaves the list and the panel.
    async remove() {
      const id = await Zq.connections.requireOpen();
      if (id === undefined || current === null || current.id !== id) return;
      const { group } = current;
      if ((await Zq.dialogs.confirm(Zq.i18n.t('group.delete.confirm', { group }))) !== 1) return;
      if ((await Zq.native.groupDelete(id, group)) === undefined) return;
      for (const item of document.querySelectorAll('#groups li[opt]')) {
        if (item.getAttribute('opt') === group) item.remove();
      }
      Zq.group.close();
      document.getElementById('mask').hidden = false;
      await Zq.dialogs.alert(Zq.i18n.t('group.delete.done', { group }));
    },

    // Gives the right column back to the topic's tabs.
    close() {
      document.getElementById('frame-right').classList.remove('group-open');
      for (const item of document.querySelectorAll('#groups li.current')) item.classList.remove('current');
    },
  };
})();
