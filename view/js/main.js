// The main page's script start: the page globals, shared with every page script and read by the
// dialog pages through their opener. The other scripts follow in the page's include order.
'use strict';

var isDebug = false;
var mainView = window.view;
var ROOTPATH = 'this://app/';
var SKIN = '';

// init() lives in init.js, the last script; the page is parsed by the time this fires.
document.addEventListener('DOMContentLoaded', () => { init(); });
