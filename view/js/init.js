// Page globals shared by the page scripts and the dialog pages.
var isDebug = false;
var mainView = window.view;
var ROOTPATH = 'this://app/';
var SKIN = 'light';

// Reads the saved settings and applies the skin to the root element.
async function init() {
  const text = await view.GetConfig();
  const config = text ? JSON.parse(text) : null;
  SKIN = config && config.General ? config.General.Skin : 'light';
  document.documentElement.setAttribute('theme', SKIN);
}

document.addEventListener('DOMContentLoaded', () => { init(); });
