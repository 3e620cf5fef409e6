// The main page's start: once the document is ready, the widgets bind to their elements, init()
// loads what was saved, and the event table is wired. Every script of the page only adds its part
// to the one namespace, Zq, and reaches the others' parts through it when it runs, so none
// depends on the order of the page's script tags.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  document.addEventListener('DOMContentLoaded', () => {
    // The texts first: the widgets and init() find the page as it will be shown.
    Zq.i18n.apply(document);
    const { Tabs, Switch, BubblePopup, NumberedText } = Zq.widgets;
    for (const element of document.querySelectorAll('.side-tabs, .right-tabs')) new Tabs(element);
    for (const element of document.querySelectorAll('.switch')) new Switch(element);
    for (const element of document.querySelectorAll('.bubble')) new BubblePopup(element);
    for (const element of document.querySelectorAll('.plaintext textarea')) new NumberedText(element);
    Zq.init();
    Zq.events.wire(document.documentElement);
  });
})();
