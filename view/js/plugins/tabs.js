// Tabs: a strip of labels and a container of panels; each label's `for` names a panel by its
// `name` attribute or its id. At most one label is current and one panel expanded.
// Raises "expanded" on the panel about to show (at once), "collapsed" on the panel just hidden
// (posted) and, after a change by mouse or keyboard, "statechange" on the tab set (posted).
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  Zq.widgets ??= {};

  Zq.widgets.Tabs = class Tabs {
    constructor(element) {
      this.element = element;
      element.tabs = this;
      if (element.children.length === 0) return;
      this.strip = element.querySelector(':scope > .strip');
      this.panels = element.querySelector(':scope > .panels');
      element.tabIndex = 0;
      const initial = this.labels().find((l) => l.hasAttribute('selected')) || this.labels()[0];
      if (initial && !this.panelOf(initial)) {
        throw new Error(`Tab panel with the name ${initial.getAttribute('for')} not found`);
      }
      // Taken while the event travels down, so that nothing inside the label can swallow it.
      const onMouse = (event) => {
        const label = event.target.closest('label');
        if (label && label.parentElement === this.strip) this.activate(label, true);
      };
      element.addEventListener('mousedown', onMouse, true);
      element.addEventListener('dblclick', onMouse, true);
      element.addEventListener('keydown', (event) => this.onKey(event));
      // After the attachment: unless a script has chosen a label meanwhile.
      setTimeout(() => {
        if (!this.currentLabel()) this.activate(initial, false);
      }, 0);
    }

    labels() {
      return this.strip ? Array.from(this.strip.children).filter((c) => c.tagName === 'LABEL') : [];
    }

    currentLabel() {
      return this.labels().find((l) => l.hasAttribute('current'));
    }

    panelOf(label) {
      const name = label.getAttribute('for');
      return Array.from(this.panels.children).find(
        (p) => p.getAttribute('name') === name || p.id === name);
    }

    get current() {
      const label = this.currentLabel();
      return label ? label.getAttribute('for') : undefined;
    }

    set current(name) {
      this.activate(this.labels().find((l) => l.getAttribute('for') === name), false);
    }

    onKey(event) {
      if (document.activeElement !== this.element) return;
      const labels = this.labels();
      const at = labels.indexOf(this.currentLabel());
      let pick;
      if (event.key === 'Tab' && event.ctrlKey) {
        pick = labels[event.shiftKey ? at - 1 : at + 1];
      } else if (event.key === 'ArrowLeft') {
        pick = labels[at - 1];
      } else if (event.key === 'ArrowRight') {
        pick = labels[at + 1];
      } else if (event.key === 'Home') {
        pick = labels[0];
      } else if (event.key === 'End') {
        pick = labels[labels.length - 1];
      } else {
        return;
      }
      event.preventDefault();
      if (pick) this.activate(pick, true);
    }

    // Answers whether the label was handled.
    activate(label, notify) {
      if (!label) return false;
      if (label.hasAttribute('current')) return true;
      const oldPanel = Array.from(this.panels.children).find((p) => p.hasAttribute('expanded'));
      const oldLabel = this.currentLabel();
      const panel = this.panelOf(label);
      if (!panel) throw new Error(`panel ${label.getAttribute('for')} not found`);
      if (oldPanel) {
        oldPanel.removeAttribute('expanded');
        oldPanel.setAttribute('collapsed', '');
        setTimeout(() => oldPanel.dispatchEvent(new Event('collapsed')), 0);
      }
      if (oldLabel) oldLabel.removeAttribute('current');
      panel.dispatchEvent(new Event('expanded'));
      this.strip.setAttribute('current', '');
      panel.removeAttribute('collapsed');
      panel.setAttribute('expanded', '');
      label.setAttribute('current', '');
      if (notify) setTimeout(() => this.element.dispatchEvent(new Event('statechange')), 0);
      return true;
    }
  };
})();
