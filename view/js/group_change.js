// The dialog that changes a consumer group's offsets: a reset (to the oldest, the newest, a local
// time, an offset, or shifted by ±N), the undo of an earlier reset from its snapshot, or the
// removal of the group's offsets for one topic. A reset or an undo shows its preview first,
// every partition it touches with the offset now, the one after and the lag after, and 确定
// writes exactly what the preview showed. The dialog closes with what was written, or undefined.
//   params: { mode: 'reset' | 'undo' | 'deleteOffsets', connectId, group, topics, snapshot }
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // A preview's name on the native side, unique in this run of the page.
  let previews = 0;
  const requestName = () => `group-change-${Date.now()}-${++previews}`;

  // Which kinds of target take a value, and what the field shows for it.
  const VALUE_HINTS = { time: 'reset.value.time', offset: 'reset.value.offset', shift: 'reset.value.shift' };

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('ok', () => {
    const { dialog } = Zq;
    const { native, dialogs, find } = dialog.opener;
    const { t, setText, setAttribute } = Zq.i18n;
    const { element } = Zq.dom;
    const params = dialog.params;
    const connection = String(params.connectId);
    const byId = (id) => document.getElementById(id);
    const ok = byId('ok');
    const note = byId('change-note');
    // The preview now shown: its request name, or null (确定 then asks for one first).
    let shown = null;

    const cell = (value, attributes = {}) => element('td', attributes, value === null ? '-' : String(value));
    function showPreview(plan) {
      const rows = plan.rows.map((row) => {
        const next = row.next === null
          ? setText(element('td', { class: 'changed' }), 'reset.removed')
          : cell(row.next, row.clamped
            ? { class: 'changed clamped', title: t('reset.clamped', { oldest: row.oldest, newest: row.newest }) }
            : { class: row.next === row.now ? '' : 'changed' });
        return element('tr', {}, cell(row.topic), cell(row.partition), cell(row.now), next, cell(row.lagAfter));
      });
      byId('preview-table').tBodies[0].replaceChildren(...rows);
      byId('preview').hidden = false;
      const changing = plan.rows.filter((row) => row.next !== row.now).length;
      const clamped = plan.rows.filter((row) => row.clamped).length;
      setText(note, clamped > 0 ? 'reset.summary.clamped' : 'reset.summary',
        { count: plan.rows.length, changing, clamped });
      dialog.fit();
    }

    function forget() {
      shown = null;
      byId('preview').hidden = true;
      note.textContent = '';
      ok.disabled = true;
      dialog.fit();
    }

    // The reset the form describes, as the native side takes it; a field that cannot be read
    // is refused here (its reason shown) before the cluster is asked anything.
    function resetRequest() {
      const topic = byId('reset-topic').value;
      const kind = byId('reset-kind').value;
      const request = { request: requestName(), connection, group: params.group, topic, to: { kind } };
      if (topic !== '') {
        const written = byId('reset-partitions').value;
        const partitions = find.parsePartitions(written);
        if (partitions === null) throw new find.Refused(t('reset.bad.partitions', { value: written }));
        request.partitions = partitions.list;
      }
      const text = byId('reset-value').value.trim();
      if (kind === 'time') {
        request.to.value = find.parseTime(text);
        if (request.to.value === null) throw new find.Refused(t('reset.bad.time', { value: text }));
      } else if (kind === 'offset' || kind === 'shift') {
        if (!/^[+-]?\d+$/.test(text) || (kind === 'offset' && text.startsWith('-'))) {
          throw new find.Refused(t(kind === 'offset' ? 'reset.bad.offset' : 'reset.bad.shift', { value: text }));
        }
        request.to.value = Number(text);
        if (!Number.isSafeInteger(request.to.value)) throw new find.Refused(t('reset.bad.offset', { value: text }));
      }
      return request;
    }

    async function preview() {
      forget();
      let plan;
      if (params.mode === 'undo') {
        plan = await native.groupUndoPreview({ request: requestName(), connection, snapshot: params.snapshot });
      } else {
        let request;
        try {
          request = resetRequest();
        } catch (refusal) {
          if (!(refusal instanceof find.Refused)) throw refusal;
          await dialogs.warning(refusal.message);
          return;
        }
        plan = await native.groupResetPreview(request);
      }
      // Refused (why has been shown): nothing to confirm.
      if (plan === undefined) return;
      shown = plan.request;
      showPreview(plan);
      ok.disabled = plan.rows.length === 0;
    }

    // The outcome of an apply: done, or the partitions the cluster refused with its reasons (the
    // others stand).
    async function report(outcome, doneKey, doneParams) {
      const refused = outcome.partitions.filter((p) => p.error !== '');
      if (refused.length === 0) {
        await dialogs.alert(t(doneKey, doneParams));
      } else {
        const lines = refused.map((p) => `${p.topic} / ${p.partition}: ${p.error}`).join('\n');
        await dialogs.warning(t('reset.refused', { count: refused.length, lines }));
      }
    }

    async function apply() {
      if (shown === null) return;
      const request = shown;
      ok.disabled = true;
      // A preview is applied once: the native side has forgotten it whatever the outcome.
      shown = null;
      const outcome = await native.groupResetApply(request);
      if (outcome === undefined) {
        forget();
        return;
      }
      await report(outcome, 'reset.done', { count: outcome.partitions.length, snapshot: outcome.snapshot });
      dialog.close(outcome);
    }

    async function deleteOffsets() {
      const topic = byId('offsets-topic').value;
      if (topic === '') return;
      if ((await dialogs.confirm(t('offsets.confirm', { group: params.group, topic }))) !== 1) return;
      const outcome = await native.groupDeleteOffsets(connection, params.group, topic);
      if (outcome === undefined) return;
      await report(outcome, 'offsets.done', { group: params.group, topic });
      dialog.close(outcome);
    }

    const topicOptions = (select) => select.append(...(params.topics ?? []).map((topic) =>
      element('option', { value: topic }, topic)));
    byId('cancel').addEventListener('click', () => dialog.close(undefined));

    if (params.mode === 'deleteOffsets') {
      dialog.caption('offsets.caption', { group: params.group });
      byId('offsets-form').hidden = false;
      byId('preview-button').hidden = true;
      topicOptions(byId('offsets-topic'));
      ok.addEventListener('click', deleteOffsets);
      return;
    }

    ok.addEventListener('click', apply);
    byId('preview-button').addEventListener('click', preview);
    ok.disabled = true;
    if (params.mode === 'undo') {
      dialog.caption('reset.undo.caption', { group: params.group });
      byId('preview-button').hidden = true;
      setText(note, 'reset.loading');
      preview();
      return;
    }
    dialog.caption('reset.caption', { group: params.group });
    byId('reset-form').hidden = false;
    topicOptions(byId('reset-topic'));
    const showFields = () => {
      const kind = byId('reset-kind').value;
      byId('reset-partitions-row').hidden = byId('reset-topic').value === '';
      byId('reset-value-row').hidden = !(kind in VALUE_HINTS);
      if (kind in VALUE_HINTS) setAttribute(byId('reset-value'), 'placeholder', VALUE_HINTS[kind]);
      dialog.fit();
    };
    // Any change to the form makes the preview shown no longer the one 确定 would write.
    for (const field of byId('reset-form').querySelectorAll('input, select')) {
      for (const type of ['input', 'change']) {
        field.addEventListener(type, () => {
          showFields();
          forget();
        });
      }
    }
    byId('reset-kind').value = 'newest';
    showFields();
  }));
})();
