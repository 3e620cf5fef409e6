// The connection doctor's dialog for a saved connection, as it opens (its saved settings and
// passwords): the steps one by one as they end, then what came of them and, for a failure, its
// cause. 再次诊断 runs them again. Closing it gives the run up.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('ok', () => {
    const { dialog, dom } = Zq;
    const { connections } = dialog.opener;
    const id = String(dialog.params.id ?? '');
    const field = (name) => document.getElementById(name);
    // The connection's name comes from the user's file: a parameter, which goes in as text.
    dialog.caption('doctor.dialog.caption', { name: String(dialog.params.name ?? '') });
    const doctor = new Zq.doctor.DoctorView(field('doctor-steps'), field('doctor-cause'));

    function showOutcome(state, text) {
      const line = field('test-result');
      line.className = `test-result ${state}`;
      dom.setText(line, text);
      line.hidden = text === '';
      dialog.fit();
    }

    async function run() {
      field('again').disabled = true;
      doctor.clear();
      showOutcome('busy', Zq.i18n.t('connect.dialog.testing'));
      const outcome = await connections.diagnose(id, null, (step) => {
        doctor.add(step);
        dialog.fit();
      });
      field('again').disabled = false;
      if (outcome === undefined) {
        showOutcome('', '');
        return;
      }
      showOutcome(outcome.ok ? 'ok' : 'failed', outcome.text);
      doctor.end(outcome);
      dialog.fit();
    }

    field('again').addEventListener('click', run);
    field('ok').addEventListener('click', () => dialog.close(undefined));
    run();
  }));
})();
