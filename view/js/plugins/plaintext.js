// A multi-line editor with numbered lines: the numbers follow the text and its scrolling.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  Zq.widgets ??= {};

  Zq.widgets.NumberedText = class NumberedText {
    constructor(textarea) {
      this.textarea = textarea;
      this.numbers = textarea.parentElement.querySelector('.line-numbers');
      const update = () => this.update();
      textarea.addEventListener('input', update);
      textarea.addEventListener('scroll', () => { this.numbers.scrollTop = textarea.scrollTop; });
      // Scripts set the value directly; the numbers follow on the next frame.
      const descriptor = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
      Object.defineProperty(textarea, 'value', {
        get() { return descriptor.get.call(this); },
        set(text) { descriptor.set.call(this, text); update(); },
      });
      update();
    }

    update() {
      const count = this.textarea.value.split('\n').length;
      if (count === this.count) return;
      this.count = count;
      this.numbers.textContent = Array.from({ length: count }, (_, i) => i + 1).join('\n');
    }
  };
})();
