// The main page's script start: the page globals, shared with every page script and read by the
// dialog pages through their opener. The other scripts follow in the page's include order.
'use strict';

var isDebug = false;
var mainView = window.view;
var ROOTPATH = 'this://app/';
var SKIN = '';

// The widgets bind to their elements, then init() (init.js, the last script) starts the page.
document.addEventListener('DOMContentLoaded', () => {
  for (const element of document.querySelectorAll('.side-tabs, .right-tabs')) new Tabs(element);
  for (const element of document.querySelectorAll('.switch')) new Switch(element);
  for (const element of document.querySelectorAll('.bubble')) new BubblePopup(element);
  for (const element of document.querySelectorAll('.plaintext textarea')) new NumberedText(element);
  init();
});
