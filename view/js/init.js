// The page's start once it is ready: the saved connections and the saved skin. A configuration
// that failed to load gives an empty list and the light skin.
'use strict';

async function init() {
  await createConnectList();
  const config = JSON.parse(await view.GetConfig());
  SKIN = (config && config.General && config.General.Skin) || 'light';
  document.documentElement.setAttribute('theme', SKIN);
  // The end of start-up, for profiling tools.
  performance.mark('init-end');
}
