// The dialog that changes a topic: more partitions (with the warning that keyed messages will map
// to other partitions), emptying it or one partition up to an offset (previewed: how many
// messages go), deleting it (the user types its name), or one setting (checked by the cluster
// first, then changed alone). The dialog closes with what was written, or undefined.
//   params: { mode: 'partitions' | 'empty' | 'delete' | 'setting', connectId, topic,
//             partitions: [ids], setting: { Name, Value, Sensitive } }
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  let previews = 0;
  const requestName = () => `topic-change-${Date.now()}-${++previews}`;

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('ok', () => {
    const { dialog } = Zq;
    const { native, dialogs, units } = dialog.opener;
    const { t, setText } = Zq.i18n;
    const { element } = Zq.dom;
    const params = dialog.params;
    const connection = String(params.connectId);
    const { topic } = params;
    const byId = (id) => document.getElementById(id);
    const ok = byId('ok');
    const note = byId('change-note');
    const show = (id) => { byId(id).hidden = false; };
    byId('cancel').addEventListener('click', () => dialog.close(undefined));

    const MODES = {
      partitions() {
        dialog.caption('topicChange.partitions.caption', { topic });
        show('partitions-form');
        const now = (params.partitions ?? []).length;
        byId('partitions-now').textContent = String(now);
        byId('partitions-count').value = String(now + 1);
        note.classList.add('form-warning');
        setText(note, 'topicChange.partitions.warning');
        ok.addEventListener('click', async () => {
          const written = byId('partitions-count').value.trim();
          const count = /^\d+$/.test(written) ? Number(written) : NaN;
          if (!Number.isSafeInteger(count) || count <= now) {
            await dialogs.warning(t('topicChange.partitions.bad', { value: written, now }));
            return;
          }
          const outcome = await native.topicAddPartitions(connection, topic, count);
          if (outcome === undefined) return;
          await dialogs.alert(t('topicChange.partitions.done', { topic, before: outcome.before, after: outcome.after }));
          dialog.close(outcome);
        });
      },

      empty() {
        dialog.caption('topicChange.empty.caption', { topic });
        show('empty-form');
        show('preview-button');
        const partition = byId('empty-partition');
        partition.append(...(params.partitions ?? []).map((id) => element('option', { value: String(id) }, String(id))));
        let shown = null;
        const forget = () => {
          shown = null;
          ok.disabled = true;
          byId('preview').hidden = true;
          note.textContent = '';
          dialog.fit();
        };
        for (const field of byId('empty-form').querySelectorAll('input, select')) {
          for (const type of ['input', 'change']) {
            field.addEventListener(type, () => {
              byId('empty-offset-row').hidden = partition.value === '-1';
              forget();
            });
          }
        }
        ok.disabled = true;
        byId('preview-button').addEventListener('click', async () => {
          forget();
          const request = { request: requestName(), connection, topic, partition: Number(partition.value) };
          const written = byId('empty-offset').value.trim();
          if (partition.value !== '-1' && written !== '') {
            if (!/^\d+$/.test(written) || !Number.isSafeInteger(Number(written))) {
              await dialogs.warning(t('reset.bad.offset', { value: written }));
              return;
            }
            request.offset = Number(written);
          }
          const plan = await native.topicEmptyPreview(request);
          if (plan === undefined) return;
          const cell = (value, attributes = {}) => element('td', attributes, String(value));
          byId('preview-table').tBodies[0].replaceChildren(...plan.rows.map((row) => element('tr', {},
            cell(row.partition), cell(row.oldest), cell(row.newest),
            cell(row.to, row.clamped ? { class: 'changed clamped', title: t('reset.clamped', { oldest: row.oldest, newest: row.newest }) } : { class: 'changed' }),
            cell(row.removes))));
          show('preview');
          setText(note, 'topicChange.empty.summary', { total: plan.total, count: plan.rows.length });
          shown = plan.request;
          ok.disabled = plan.total === 0;
          dialog.fit();
        });
        ok.addEventListener('click', async () => {
          if (shown === null) return;
          const request = shown;
          forget();
          const outcome = await native.topicEmptyApply(request);
          if (outcome === undefined) return;
          const refused = outcome.partitions.filter((p) => p.error !== '');
          if (refused.length === 0) {
            await dialogs.alert(t('topicChange.empty.done', { topic, count: outcome.partitions.length }));
          } else {
            const lines = refused.map((p) => `${topic} / ${p.partition}: ${p.error}`).join('\n');
            await dialogs.warning(t('reset.refused', { count: refused.length, lines }));
          }
          dialog.close(outcome);
        });
      },

      delete() {
        dialog.caption('topicChange.delete.caption', { topic });
        show('delete-form');
        note.classList.add('form-warning');
        setText(note, 'topicChange.delete.warning', { topic });
        const name = byId('delete-name');
        const matches = () => name.value === topic;
        ok.disabled = true;
        name.addEventListener('input', () => { ok.disabled = !matches(); });
        ok.addEventListener('click', async () => {
          if (!matches()) return;
          if ((await native.topicDelete(connection, topic, name.value)) === undefined) return;
          dialog.close(topic);
        });
      },

      setting() {
        const setting = params.setting;
        dialog.caption('topicChange.setting.caption', { topic });
        show('setting-form');
        show('check-button');
        byId('setting-name').textContent = setting.Name;
        const value = setting.Value == null ? '' : String(setting.Value);
        const readable = units.readable(setting.Name, value);
        byId('setting-now').textContent = readable === '' ? value : `${value} (${readable})`;
        const field = byId('setting-value');
        field.value = setting.Sensitive ? '' : value;
        // What the cluster will get for what is written: the raw number for "7d" or "1 GiB".
        const sent = () => units.parse(setting.Name, field.value);
        const showSent = () => {
          const raw = sent();
          const same = raw === field.value.trim();
          byId('setting-sent').textContent = same ? '' : t('topicChange.setting.sent', { value: raw });
          dialog.fit();
        };
        field.addEventListener('input', showSent);
        showSent();
        byId('check-button').addEventListener('click', async () => {
          if ((await native.topicSettingCheck(connection, topic, setting.Name, sent())) === undefined) return;
          await dialogs.alert(t('topicChange.setting.checked', { name: setting.Name, value: sent() }));
        });
        ok.addEventListener('click', async () => {
          const outcome = await native.topicSettingApply(connection, topic, setting.Name, sent());
          if (outcome === undefined) return;
          dialog.close(outcome);
        });
      },
    };
    MODES[params.mode]();
  }));
})();
