// The configuration file's import and export through the file dialogs, and the skin.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  Zq.config = {
    // The skin shown, 'light' or 'dark'; the dialog pages take it from here.
    skin: '',

    // Shows the saved skin at start.
    showSkin(name) {
      Zq.config.skin = name;
      document.documentElement.setAttribute('theme', name);
    },

    // The user's choice in the skin menu: shown at once and saved.
    chooseSkin(name) {
      document.documentElement.setAttribute('theme', name === 'light' ? 'light' : 'dark');
      Zq.native.setSkin(name);
      Zq.config.skin = name;
    },

    // The user's choice in the language menu: the window and its open dialogs switch at once, and
    // the choice is saved for the next start.
    async chooseLanguage(language) {
      if (language === Zq.i18n.language()) return;
      Zq.i18n.setLanguage(language);
      await Zq.native.setLanguage(language);
    },

    async input() {
      const { t } = Zq.i18n;
      const path = await Zq.native.selectFile({
        mode: 'open', filter: t('config.file.import.filter'), caption: t('config.file.import.caption'),
      });
      if (!path) return;
      if ((await Zq.native.inputConfig(path)) !== 1) return;
      // A file that brings a language switches the window to it, as the menu would.
      const language = await Zq.native.language();
      if (language !== Zq.i18n.language()) Zq.i18n.setLanguage(language);
      await Zq.dialogs.alert(t('config.file.imported'));
    },

    async output() {
      const { t } = Zq.i18n;
      const path = await Zq.native.selectFile({
        mode: 'save', filter: t('config.file.export.filter'), ext: 'ini',
        path: `${Zq.native.documentsFolder()}/Zelquarin_config_bak`, caption: t('file.saveAs'),
      });
      if (!path) return;
      if ((await Zq.native.outputConfig(path)) === 1) await Zq.dialogs.alert(t('config.file.exported'));
    },
  };
})();
