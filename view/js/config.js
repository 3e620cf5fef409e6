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

    async input() {
      const path = await Zq.native.selectFile({
        mode: 'open', filter: 'All Files (*.*)|*.*|ini Files (*.ini)|*.ini', caption: '选择配置文件',
      });
      if (!path) return;
      if ((await Zq.native.inputConfig(path)) === 1) await Zq.dialogs.alert('导入完成,请重新启动软件');
    },

    async output() {
      const path = await Zq.native.selectFile({
        mode: 'save', filter: 'ini Files (*.ini)|*.ini|All Files (*.*)|*.*', ext: 'ini',
        path: `${Zq.native.documentsFolder()}/Zelquarin_config_bak`, caption: '请选择保存位置',
      });
      if (!path) return;
      if ((await Zq.native.outputConfig(path)) === 1) await Zq.dialogs.alert('导出完成');
    },
  };
})();
