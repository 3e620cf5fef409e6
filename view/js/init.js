// The page's start once it is ready: the saved skin on the root.
'use strict';

async function init() {
  const config = JSON.parse(await view.GetConfig());
  SKIN = config.General.Skin;
  document.documentElement.setAttribute('theme', SKIN);
  // The end of start-up, for profiling tools.
  performance.mark('init-end');
}
