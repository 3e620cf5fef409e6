// The page's start once it is ready: the saved connections and the saved skin. A configuration
// that failed to load gives an empty list and the light skin.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  Zq.init = async () => {
    // The saved language first, so that nothing is shown in the other one.
    const language = await Zq.native.language();
    if (language !== Zq.i18n.language()) Zq.i18n.setLanguage(language);
    await Zq.connections.load();
    const config = await Zq.native.config();
    Zq.config.showSkin((config.General && config.General.Skin) || 'light');
    // The end of start-up, for profiling tools.
    performance.mark('init-end');
  };
})();
