// The password asked for before a connection opens whose passwords are kept nowhere: "sasl" for
// its SASL login, "key" for its private key, "registry" for its schema registry. Closes with the typed password, or undefined when
// cancelled. The password goes no further than the opener, which hands it to the native side.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  // The prompt by the password asked for (a key of the catalogues).
  const PROMPTS = {
    sasl: 'password.dialog.prompt.sasl', key: 'password.dialog.prompt.key', registry: 'password.dialog.prompt.registry',
  };

  document.addEventListener('DOMContentLoaded', () => {
    const secret = document.getElementById('secret');
    Zq.dialog.start('ok', () => {
      const { dialog } = Zq;
      Zq.i18n.setText(document.getElementById('prompt'), PROMPTS[dialog.params.kind] || 'password.dialog.prompt');
      // The connection's name comes from the user's file: a parameter, which goes in as text.
      dialog.caption('password.dialog.caption', { name: String(dialog.params.name ?? '') });
      document.getElementById('cancel').addEventListener('click', () => dialog.close(undefined));
      document.getElementById('ok').addEventListener('click', () => dialog.close(secret.value));
    });
    // Typing starts in the password field (start() puts the focus on the default button, which
    // Enter presses from the field). The opener focuses the frame once it has loaded, which
    // leaves the focus on the page itself: it goes to the field again.
    secret.focus();
    window.addEventListener('focus', () => {
      if (document.activeElement === document.body || document.activeElement === null) secret.focus();
    });
  });
})();
