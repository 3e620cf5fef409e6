// Importing and exporting the configuration file through the file dialogs.
'use strict';

async function inputConfig() {
  const path = await view.selectFile({
    mode: 'open', filter: 'All Files (*.*)|*.*|ini Files (*.ini)|*.ini', caption: '选择配置文件',
  });
  if (!path) return;
  if ((await view.InputConfig(path)) === 1) await alert('导入完成,请重新启动软件');
}

async function outputConfig() {
  const path = await view.selectFile({
    mode: 'save', filter: 'ini Files (*.ini)|*.ini|All Files (*.*)|*.*', ext: 'ini',
    path: `${view.documentsFolder}/Zelquarin_config_bak`, caption: '请选择保存位置',
  });
  if (!path) return;
  if ((await view.OutputConfig(path)) === 1) await alert('导出完成');
}
