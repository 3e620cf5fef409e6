// The connection doctor's steps as a table: one row a step as it ends (its mark, what it checked,
// what about, what it found and how long it took) and, under it, the cause of a failure. Used by
// the connection dialog's test and by the doctor's own dialog for a saved connection. What the
// cluster, a certificate or a token endpoint said goes in as text.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  // The steps in the order they run, as the catalogues name them.
  const STEPS = ['resolve', 'connect', 'tls', 'mechanisms', 'login', 'metadata', 'advertised', 'registry'];

  // `table` holds the rows; `cause` is the line for the cause of a failure.
  class DoctorView {
    constructor(table, cause) {
      this.table = table;
      this.body = table.tBodies[0] || table.appendChild(document.createElement('tbody'));
      this.cause = cause;
    }

    clear() {
      Zq.dom.clear(this.body);
      this.table.hidden = true;
      this.showCause('');
    }

    add(step) {
      const { element } = Zq.dom;
      const name = STEPS.includes(step.step) ? `doctor.step.${step.step}` : 'doctor.step.other';
      const mark = element('td', { class: 'doctor-mark' }, step.ok ? '\u2713' : '\u2717');
      const what = Zq.i18n.setText(element('td', { class: 'doctor-name' }), name);
      const row = element('tr', { class: step.ok ? 'ok' : 'failed' }, mark, what,
        element('td', { class: 'doctor-target' }, String(step.target ?? '')),
        element('td', { class: 'doctor-detail' }, String(step.detail ?? '')),
        Zq.i18n.setText(element('td', { class: 'doctor-time' }), 'doctor.ms', { ms: Number(step.ms) || 0 }));
      this.body.append(row);
      this.table.hidden = false;
    }

    // The end of a run: a failure's cause in plain words under the steps, less what the outcome's
    // own line already says.
    end(outcome) {
      const { ok, text, cause } = outcome;
      this.showCause(ok ? '' : (cause.startsWith(text) ? cause.slice(text.length) : cause).trim());
    }

    // The cause of a failure in plain words, or nothing.
    showCause(text) {
      Zq.dom.setText(this.cause, text);
      this.cause.hidden = text === '';
    }
  }

  Zq.doctor = { DoctorView, STEPS };
})();
