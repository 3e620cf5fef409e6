// Switch: option children (class "option"), at most one checked. Its value is the checked option's `value` read
// as data (so "1" is the number 1), or the option's text without one. A change by keyboard posts
// "change"; a change by mouse posts nothing (the page reacts to the click itself).
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  Zq.widgets ??= {};

  Zq.widgets.Switch = class Switch {
    constructor(element) {
      this.element = element;
      element.switch = this;
      element.tabIndex = 0;
      let pressed = false;
      element.addEventListener('mousedown', () => { pressed = true; });
      document.addEventListener('mouseup', (event) => {
        const option = pressed ? event.target.closest('.option') : null;
        pressed = false;
        if (option && option.parentElement === element && !option.hasAttribute('checked')) {
          this.check(option);
        }
      });
      element.addEventListener('keydown', (event) => this.onKey(event));
    }

    options() {
      return Array.from(this.element.children).filter((c) => c.classList.contains('option'));
    }

    checked() {
      return this.options().find((o) => o.hasAttribute('checked'));
    }

    static valueOf(option) {
      if (!option.hasAttribute('value')) return option.textContent;
      const text = option.getAttribute('value');
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    }

    get value() {
      const option = this.checked();
      return option ? Switch.valueOf(option) : undefined;
    }

    set value(wanted) {
      const old = this.checked();
      if (old) old.removeAttribute('checked');
      const match = this.options().find((o) => Switch.valueOf(o) === wanted);
      if (match) match.setAttribute('checked', '');
    }

    check(option) {
      const old = this.checked();
      if (old) old.removeAttribute('checked');
      option.setAttribute('checked', '');
    }

    onKey(event) {
      const options = this.options();
      if (options.length === 0) return;
      const at = options.indexOf(this.checked());
      let pick;
      if (event.key === 'ArrowLeft') {
        pick = at < 0 ? options[0] : options[Math.max(at - 1, 0)];
      } else if (event.key === 'ArrowRight') {
        pick = at < 0 ? options[options.length - 1] : options[Math.min(at + 1, options.length - 1)];
      } else if (event.key === 'Home') {
        pick = options[0];
      } else if (event.key === 'End') {
        pick = options[options.length - 1];
      } else {
        return;
      }
      event.preventDefault();
      if (pick === options[at]) return;
      this.check(pick);
      setTimeout(() => this.element.dispatchEvent(new Event('change', { bubbles: true })), 0);
    }
  };
})();
