// The connection list: saving, opening, closing, editing and deleting connections, and the guard
// every tool passes before it acts on the open connection.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  function listed() {
    return Array.from(document.querySelectorAll('#connect-list li'));
  }

  function item(id) {
    return listed().find((li) => li.getAttribute('opt') === id);
  }

  // The keys of the secured and of the read-only connections, as the native side last named them.
  let secured = new Set();
  let readOnly = new Set();

  // The marks under a connection's icons: the lock of a secured connection, the eye of a
  // read-only one.
  const MARKS = [
    { className: 'ico_lock', title: 'connect.mark.secured', keys: () => secured },
    { className: 'ico_readonly', title: 'connect.mark.readOnly', keys: () => readOnly },
  ];

  function showMarks(target) {
    const key = target.getAttribute('opt');
    for (const mark of MARKS) {
      const shown = target.querySelector(`.${mark.className}`);
      const wanted = mark.keys().has(key);
      if (wanted && !shown) {
        target.append(Zq.i18n.setAttribute(Zq.dom.element('i', { class: `ico ${mark.className}` }), 'title', mark.title));
      }
      else if (!wanted && shown) shown.remove();
    }
  }

  // The content of a connection item: left icon, name, label, right icon, and the marks of a
  // secured or read-only connection.
  function fillItem(target, key, name, label, connected) {
    const { element, icon } = Zq.dom;
    target.setAttribute('opt', key);
    target.setAttribute('name', name);
    const left = icon('ico_left');
    if (connected) left.classList.add('connected');
    target.replaceChildren(left, element('h4', {}, name), element('p', {}, label), icon('ico_right'));
    showMarks(target);
    return target;
  }

  // Asks which connections are secured or read-only and marks the listed ones so.
  async function refreshMarks() {
    const marks = await Zq.native.connectMarks();
    const having = (member) => new Set(Object.keys(marks).filter((key) => marks[key] && marks[key][member]));
    secured = having('Secured');
    readOnly = having('ReadOnly');
    for (const listedItem of listed()) showMarks(listedItem);
  }

  function newItem(key, name, label) {
    return fillItem(document.createElement('li'), key, name, label, false);
  }

  function isConnected(target) {
    return target.querySelector('.ico_left.connected') !== null;
  }

  // A connection saved under a name that is already listed replaces that item.
  function addItem(key, name, label) {
    const existing = item(key);
    if (existing) {
      fillItem(existing, key, name, label, isConnected(existing));
    } else {
      document.getElementById('connect-list').append(newItem(key, name, label));
    }
  }

  // The tests of settings still waiting for their outcome, by the request each was started with;
  // CB_testConnect names the request it answers. An answer no one waits for any more is dropped.
  const testsWaiting = new Map();
  let lastTest = 0;
  // The connection doctor's runs the page waits on, by request: { onStep, resolve }.
  const doctorsWaiting = new Map();
  let lastDoctor = 0;

  // The connection dialog for a new (id '') or a saved connection. A test of settings it started
  // and did not see answered is given up when it closes, so that its answer reaches no other.
  async function connectDialog(id) {
    try {
      return await Zq.dialogs.show('create_connect.html', { id }, { width: 500 });
    } finally {
      for (const resolve of testsWaiting.values()) resolve(undefined);
      testsWaiting.clear();
      giveUpDoctors();
    }
  }

  // Asks for the passwords of connection `id` that are kept nowhere and not yet given this run;
  // false when one was cancelled or refused.
  async function askMissingSecrets(id, name) {
    for (const kind of await Zq.native.missingSecrets(id)) {
      const secret = await Zq.dialogs.show('enter_password.html', { kind, name }, { width: 360 });
      if (secret === undefined) return false;
      if ((await Zq.native.setSessionSecret(id, kind, secret)) !== 1) return false;
    }
    return true;
  }

  // The doctor's runs no dialog shows any more: their later steps are dropped.
  function giveUpDoctors() {
    for (const waiting of doctorsWaiting.values()) waiting.resolve(undefined);
    doctorsWaiting.clear();
  }

  function showCenter(open) {
    document.getElementById('frameset').classList.toggle('center-open', open);
    document.getElementById('splitter-center').hidden = !open;
  }

  // The panels of the right column start afresh for the connection being opened.
  function resetPanels() {
    const { setValue, clear } = Zq.dom;
    for (const id of ['viewer-loading', 'batch-loading']) {
      const bar = document.getElementById(id);
      bar.value = 0;
      bar.removeAttribute('busy');
    }
    for (const id of ['batch-file', 'batch-plaintext', 'debug-producer-key', 'debug-producer-value']) {
      setValue(document.getElementById(id), '');
    }
    Zq.i18n.setText(document.getElementById('debug-producer-info'), 'debug.producer.log');
    clear(document.querySelector('#consumer-data tbody'));
    clear(document.querySelector('#data-list tbody'));
  }

  Zq.connections = {
    // Whether the connection is read-only: its writes are refused natively, and what only
    // writes need (the reset snapshots) is not asked for.
    isReadOnly: (key) => readOnly.has(key),
    item,
    isConnected,

    // The open (current) connection's key, or undefined.
    current() {
      const current = document.querySelector('#connect-list li.current');
      return current ? current.getAttribute('opt') : undefined;
    },

    // The guard of every tool that acts on the open connection: its key, or undefined once the
    // user has been told that none is open.
    async requireOpen() {
      const id = Zq.connections.current();
      if (id === undefined) await Zq.dialogs.error(Zq.i18n.t('connect.notOpen'));
      return id;
    },

    async load() {
      const list = await Zq.native.connectList();
      document.getElementById('connect-list').replaceChildren(
        ...Object.entries(list).map(([key, c]) => newItem(key, c.Name, c.Label)));
      await refreshMarks();
    },

    // Tries a connection dialog's settings without saving them (id: the edited connection's, whose
    // saved passwords stand in for those the form leaves out, or ''). Resolves with { ok, text },
    // or undefined when the settings were refused at once (that error has been shown) or its
    // dialog closed first.
    test(id, form) {
      const request = String(++lastTest);
      return new Promise((resolve) => {
        testsWaiting.set(request, resolve);
        Zq.native.testConnect(id, form, request).then((answer) => {
          if (answer === 1) return;
          testsWaiting.delete(request);
          resolve(undefined);
        });
      });
    },

    // Runs the connection doctor on the dialog's form (null: the saved connection `id` as it
    // opens); `onStep` hears of each step as it ends. Answers the outcome ({ ok, text, failed,
    // cause }), or undefined when the form was refused at once (that error has been shown).
    // Only the newest run is heard: the native side gives up an older one.
    diagnose(id, form, onStep) {
      const request = `doctor-${++lastDoctor}`;
      giveUpDoctors();
      return new Promise((resolve) => {
        doctorsWaiting.set(request, { onStep, resolve });
        const refused = () => {
          doctorsWaiting.delete(request);
          resolve(undefined);
        };
        Zq.native.diagnoseConnect(request, id, form).then((answer) => {
          if (!answer || answer.request !== request) refused();
        }, refused);
      });
    },

    doctorStep(step) {
      const waiting = step && doctorsWaiting.get(String(step.request));
      if (waiting) waiting.onStep(step);
    },

    doctorEnd(outcome) {
      const waiting = outcome && doctorsWaiting.get(String(outcome.request));
      if (!waiting) return;
      doctorsWaiting.delete(String(outcome.request));
      waiting.resolve({
        ok: outcome.ok === true, text: String(outcome.text ?? ''),
        failed: String(outcome.failed ?? ''), cause: String(outcome.cause ?? ''),
      });
    },

    // The native side's outcome of a test: ok 1 or 0, a text to show, and the request it answers.
    tested(ok, text, request) {
      const waiting = testsWaiting.get(String(request));
      if (!waiting) return;
      testsWaiting.delete(String(request));
      waiting({ ok: Number(ok) === 1, text: String(text ?? '') });
    },

    async create() {
      const saved = await connectDialog('');
      if (saved === undefined) return;
      addItem(saved.key, saved.name, saved.label);
      await refreshMarks();
    },

    // Opens a connection; the passwords it keeps nowhere are asked for first, and cancelling
    // one leaves it closed.
    async open(id, name = '') {
      if (!(await askMissingSecrets(id, name))) return;
      Zq.ui.startLoading(Zq.i18n.t('connect.opening'));
      document.getElementById('mask').hidden = false;
      resetPanels();
      Zq.native.openConnect(id);
    },

    // The native side's answer to open(): status 1 and the connection's key, or 0 and, when it is
    // known, what failed (a refused login, a certificate), shown under the failure as text.
    async opened(status, detail = 0) {
      Zq.ui.endLoading();
      if (status === 0) {
        const cause = typeof detail === 'string' ? detail : '';
        await Zq.dialogs.error(cause === '' ? Zq.i18n.t('connect.failed') : Zq.i18n.t('connect.failed.cause', { cause }));
        return;
      }
      const id = detail;
      showCenter(true);
      const opened = item(String(id));
      if (!opened) return;
      opened.querySelector('.ico_left').classList.add('connected');
      Zq.cluster.makeCurrent(opened);
      Zq.native.closeRole(String(id));
      await Zq.cluster.loadTopics(String(id));
      await Zq.cluster.loadBrokers(String(id));
      await Zq.cluster.loadGroups(String(id));
      Zq.dom.setText(document.getElementById('connect-name'), opened.getAttribute('name'));
    },

    async close(entry) {
      const id = entry.getAttribute('opt');
      const closing = item(id);
      if ((await Zq.native.closeConnect(id)) !== 1) return;
      showCenter(false);
      const left = closing && closing.querySelector('.ico_left.connected');
      if (left) {
        left.classList.remove('connected');
        closing.classList.remove('current');
        document.getElementById('mask').hidden = false;
      }
    },

    async edit(entry) {
      const saved = await connectDialog(entry.getAttribute('opt'));
      const edited = item(entry.getAttribute('opt'));
      if (saved === undefined || !edited) return;
      fillItem(edited, saved.key, saved.name, saved.label, isConnected(edited));
      await refreshMarks();
    },

    // The connection doctor on a saved connection, as it opens: its passwords kept nowhere are
    // asked for first, as for an open.
    async diagnoseSaved(entry) {
      const id = entry.getAttribute('opt');
      const name = item(id)?.getAttribute('name') ?? '';
      if (!(await askMissingSecrets(id, name))) return;
      try {
        await Zq.dialogs.show('connect_doctor.html', { id, name }, { width: 640 });
      } finally {
        giveUpDoctors();
      }
    },

    async remove(entry) {
      const { t } = Zq.i18n;
      if ((await Zq.dialogs.confirm(t('connect.delete.text'), t('connect.delete.caption'))) !== 1) return;
      const id = entry.getAttribute('opt');
      if ((await Zq.native.deleteConnect(id)) === 1) {
        const removed = item(id);
        if (removed) removed.remove();
      }
    },
  };
})();
