// The connection dialog: a new connection (id "") or an edit of a saved one, whether it is
// read-only, how it reaches the cluster (protocol, SASL login with a password, Kerberos or an
// OAuth 2 client, TLS files, where its passwords are kept) and its schema registry (address, login, TLS file and check). Closes with the
// saved connection ({ name, addr, version, label, key }); passwords never leave the dialog but
// for the native side.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  const SASL_PROTOCOLS = ['SASL_PLAINTEXT', 'SASL_SSL'];
  const TLS_PROTOCOLS = ['SSL', 'SASL_SSL'];
  // What the user and password rows mean for each mechanism: Kerberos signs in as a principal
  // with a keytab or the ticket cache (no password), OAuth 2 as a client with its secret.
  const SIGN_IN_LABELS = {
    GSSAPI: { user: 'connect.dialog.principal', placeholder: 'connect.dialog.principal.empty' },
    OAUTHBEARER: { user: 'connect.dialog.clientId', password: 'connect.dialog.clientSecret' },
  };
  const KERBEROS_FIELDS = ['kerberosService', 'kerberosKeytab'];
  const OAUTH_FIELDS = ['tokenUrl', 'tokenScope', 'tokenExtensions'];
  // A password field counts only once the user has typed in it: left out of the form, the saved
  // password stays as it is (and a new connection has none, so an "ask" store asks for it).
  const PASSWORD_FIELDS = ['password', 'keyPassword', 'registryPassword'];

  document.addEventListener('DOMContentLoaded', () => Zq.dialog.start('cancel', () => {
    const { dialog, dom } = Zq;
    const { native, dialogs, connections } = dialog.opener;
    const id = String(dialog.params.id ?? '');
    const field = (name) => document.getElementById(name);
    const verifyHost = new Zq.widgets.Switch(field('verifyHost'));
    const registryVerifyHost = new Zq.widgets.Switch(field('registryVerifyHost'));
    const readOnly = new Zq.widgets.Switch(field('readOnly'));
    const typed = new Set();
    const doctor = new Zq.doctor.DoctorView(field('doctor-steps'), field('doctor-cause'));
    dialog.caption(id === '' ? 'connect.dialog.caption.new' : 'connect.dialog.caption.edit');
    const { t } = Zq.i18n;

    // The registry's address without the spaces around it; '' when the connection has none.
    const registryUrl = () => field('registryUrl').value.trim();

    // The blocks the chosen protocol uses, the registry's login once it has an address and its
    // TLS settings for an https one, the store of the passwords while there may be one, the
    // warnings while host names go unchecked, and the dialog fitted to what is shown.
    function showBlocks() {
      const protocol = field('protocol').value;
      const sasl = SASL_PROTOCOLS.includes(protocol);
      const mechanism = field('mechanism').value;
      field('sasl-block').hidden = !sasl;
      field('kerberos-block').hidden = !sasl || mechanism !== 'GSSAPI';
      field('oauth-block').hidden = !sasl || mechanism !== 'OAUTHBEARER';
      field('password-row').hidden = mechanism === 'GSSAPI';
      const labels = SIGN_IN_LABELS[mechanism] ?? {};
      Zq.i18n.setText(field('user-label'), labels.user ?? 'connect.dialog.user');
      Zq.i18n.setText(field('password-label'), labels.password ?? 'connect.dialog.password');
      if (labels.placeholder) Zq.i18n.setAttribute(field('user'), 'placeholder', labels.placeholder);
      else for (const name of ['placeholder', 'data-i18n-placeholder']) field('user').removeAttribute(name);
      field('tls-block').hidden = !TLS_PROTOCOLS.includes(protocol);
      field('registry-login-block').hidden = registryUrl() === '';
      field('registry-tls-block').hidden = !registryUrl().startsWith('https://');
      // Kerberos keeps no password: over SASL_PLAINTEXT, without a registry, there is none to keep.
      const passwords = (sasl && mechanism !== 'GSSAPI') || TLS_PROTOCOLS.includes(protocol) || registryUrl() !== '';
      field('secret-block').hidden = !passwords;
      field('verify-host-warning').hidden = verifyHost.value !== 0;
      field('registry-verify-host-warning').hidden = registryVerifyHost.value !== 0;
      dialog.fit();
    }

    // The line under the form: what the last test said, as text.
    function showOutcome(state, text) {
      const line = field('test-result');
      line.className = `test-result ${state}`;
      dom.setText(line, text);
      line.hidden = text === '';
      dialog.fit();
    }

    // The fields as CreateConnect and TestConnect take them: only the members the protocol uses,
    // a password only when typed, readOnly only when the switch is on, and the registry's
    // members only with its address.
    function form() {
      const protocol = field('protocol').value;
      const values = {
        name: field('name').value, addr: field('addr').value,
        version: field('version').value, label: field('label').value, protocol,
      };
      // Left out, the connection is writable.
      if (readOnly.value === 1) values.readOnly = '1';
      if (SASL_PROTOCOLS.includes(protocol)) {
        values.mechanism = field('mechanism').value;
        values.user = field('user').value;
        // Kerberos has no password: a keytab or the ticket cache signs in.
        if (typed.has('password') && values.mechanism !== 'GSSAPI') values.password = field('password').value;
        if (values.mechanism === 'GSSAPI') for (const name of KERBEROS_FIELDS) values[name] = field(name).value.trim();
        if (values.mechanism === 'OAUTHBEARER') for (const name of OAUTH_FIELDS) values[name] = field(name).value.trim();
      }
      if (TLS_PROTOCOLS.includes(protocol)) {
        values.caFile = field('caFile').value;
        values.certFile = field('certFile').value;
        values.keyFile = field('keyFile').value;
        if (typed.has('keyPassword')) values.keyPassword = field('keyPassword').value;
        values.verifyHost = verifyHost.value === 0 ? '0' : '1';
      }
      const registry = registryUrl();
      if (registry !== '') {
        values.registryUrl = registry;
        values.registryUser = field('registryUser').value;
        if (typed.has('registryPassword')) values.registryPassword = field('registryPassword').value;
        values.registryCaFile = field('registryCaFile').value;
        values.registryVerifyHost = registryVerifyHost.value === 0 ? '0' : '1';
      }
      if (protocol !== 'PLAINTEXT' || registry !== '') values.secretStore = field('secretStore').value;
      return values;
    }

    // A select shows a saved value; one it does not offer (a hand-edited or imported file) is
    // added as it is, so that 确定 keeps it instead of saving another.
    function choose(select, value) {
      if (!Array.from(select.options).some((option) => option.value === value)) {
        select.add(dom.element('option', { value }, value));
      }
      dom.setValue(select, value);
    }

    // An edit saves only once the switch shows the saved state: a guard is never dropped by a
    // click on 确定 that came first.
    let readOnlyShown = Promise.resolve();
    if (id !== '') {
      for (const name of PASSWORD_FIELDS) Zq.i18n.setAttribute(field(name), 'placeholder', 'connect.dialog.unchanged');
      native.connectInfo(id).then((info) => {
        if (!info) return;
        dom.setValue(field('name'), info.Name);
        dom.setValue(field('addr'), info.Addr);
        choose(field('version'), info.Version.replaceAll('_', '.'));
        dom.setValue(field('label'), info.Label);
      });
      // Whether the connection is read-only comes with the marks of the connection list.
      readOnlyShown = native.connectMarks().then((marks) => {
        readOnly.value = marks[id] && marks[id].ReadOnly ? 1 : 0;
      });
      native.connectSecurity(id).then((security) => {
        if (!security) return;
        choose(field('protocol'), security.Protocol || 'PLAINTEXT');
        if (security.Mechanism) choose(field('mechanism'), security.Mechanism);
        dom.setValue(field('user'), security.User);
        for (const name of [...KERBEROS_FIELDS, ...OAUTH_FIELDS]) {
          const saved = security[name[0].toUpperCase() + name.slice(1)];
          if (typeof saved === 'string') dom.setValue(field(name), saved);
        }
        dom.setValue(field('caFile'), security.CaFile);
        dom.setValue(field('certFile'), security.CertFile);
        dom.setValue(field('keyFile'), security.KeyFile);
        verifyHost.value = security.VerifyHost === false ? 0 : 1;
        choose(field('secretStore'), security.SecretStore || 'keyring');
        showBlocks();
      });
      native.connectRegistry(id).then((registry) => {
        if (!registry) return;
        dom.setValue(field('registryUrl'), registry.Url);
        dom.setValue(field('registryUser'), registry.User);
        dom.setValue(field('registryCaFile'), registry.CaFile);
        registryVerifyHost.value = registry.VerifyHost === false ? 0 : 1;
        showBlocks();
      });
    }
    showBlocks();

    for (const name of PASSWORD_FIELDS) field(name).addEventListener('input', () => typed.add(name));
    field('protocol').addEventListener('change', showBlocks);
    field('mechanism').addEventListener('change', showBlocks);
    // The switch changes on the mouse's release (before the click) and tells of a change by
    // keyboard with "change".
    for (const name of ['verifyHost', 'registryVerifyHost']) {
      field(name).addEventListener('click', showBlocks);
      field(name).addEventListener('change', showBlocks);
    }
    field('registryUrl').addEventListener('input', showBlocks);
    // The file choices, through the native file dialog as the main page's file fields.
    for (const button of document.querySelectorAll('.openfile')) {
      button.addEventListener('click', async () => {
        const path = await native.selectFile({
          mode: 'open', filter: button.getAttribute('filter') || '', caption: button.getAttribute('caption') || '',
        });
        if (path) dom.setValue(field(button.getAttribute('for')), path);
      });
    }

    // What the form still lacks before it can be tried or saved, as the warning's text key.
    function lacking(values) {
      if (values.addr === '') return 'connect.dialog.addr.missing';
      if (values.mechanism === 'OAUTHBEARER' && values.tokenUrl === '') return 'connect.dialog.tokenUrl.missing';
      return '';
    }

    field('test').addEventListener('click', async () => {
      const values = form();
      if (lacking(values) !== '') {
        await dialogs.warning(t(lacking(values)));
        return;
      }
      const button = field('test');
      button.disabled = true;
      doctor.clear();
      showOutcome('busy', t('connect.dialog.testing'));
      // The doctor tries the settings step by step, each shown as it ends.
      const outcome = await connections.diagnose(id, values, (step) => {
        doctor.add(step);
        dialog.fit();
      });
      button.disabled = false;
      // No outcome: the settings were refused at once, and that error has been shown.
      if (outcome === undefined) {
        showOutcome('', '');
        return;
      }
      showOutcome(outcome.ok ? 'ok' : 'failed', outcome.text);
      doctor.end(outcome);
      dialog.fit();
    });

    field('cancel').addEventListener('click', () => dialog.close(undefined));
    field('ok').addEventListener('click', async () => {
      await readOnlyShown;
      const values = form();
      if (values.name === '') {
        await dialogs.warning(t('connect.dialog.name.missing'));
        return;
      }
      if (lacking(values) !== '') {
        await dialogs.warning(t(lacking(values)));
        return;
      }
      const key = await native.createConnect(id, values);
      if (typeof key === 'string' && key !== '') {
        const { name, addr, version, label } = values;
        dialog.close({ name, addr, version, label, key });
      }
    });
  }));
})();
