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

  // Each load counts; an answer that a later load has overtaken is dropped.
  let loads = 0;
  async function load(id, group) {
    const mine = ++loads;
    const detail = await Zq.native.group(id, group);
    if (mine !== loads) return;
    if (detail === null) showFailed(); else show(detail);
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

    // Gives the right column back to the topic's tabs.
    close() {
      document.getElementById('frame-right').classList.remove('group-open');
      for (const item of document.querySelectorAll('#groups li.current')) item.classList.remove('current');
    },
  };
})();
