// BubblePopup: paints its popup as a speech bubble with an arrow in the middle of its top edge,
// and shows the popup under an element. The shape follows the content block and is rebuilt only
// when that block's size changes.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});
  Zq.widgets ??= {};

  Zq.widgets.BubblePopup = class BubblePopup {
    static RADIUS = 4;
    static ARROW = 8;

    constructor(element) {
      this.element = element;
      element.bubble = this;
      this.canvas = element.querySelector('.bubble-shape');
      this.content = element.querySelector('.content');
      this.size = { width: -1, height: -1 };
      this.path = null;
      new ResizeObserver(() => this.paint()).observe(this.content);
      document.addEventListener('mousedown', (event) => {
        if (!element.hidden && !element.contains(event.target)) this.close();
      });
      document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape' && !element.hidden) this.close();
      });
    }

    // Shows the popup below `anchor`, its arrow pointing at the anchor's middle.
    popupBelow(anchor) {
      const box = anchor.getBoundingClientRect();
      this.element.hidden = false;
      const width = this.element.offsetWidth;
      const left = Math.min(Math.max(box.left + box.width / 2 - width / 2, 0),
                            window.innerWidth - width - 4);
      this.element.style.left = `${left}px`;
      this.element.style.top = `${box.bottom + BubblePopup.ARROW}px`;
      this.paint();
    }

    close() {
      this.element.hidden = true;
    }

    // The content block's border box relative to the popup, moved so that lines run through pixel
    // centres: half the top border right and up, the whole border narrower and lower.
    buildPath(box) {
      const style = getComputedStyle(this.element);
      const s = parseFloat(style.borderTopWidth) || 0;
      const r = BubblePopup.RADIUS;
      const a = BubblePopup.ARROW;
      const x = box.x + s / 2;
      const y = box.y - s / 2;
      const w = box.width - s;
      const h = box.height - s;
      const path = new Path2D();
      path.moveTo(x + r, y);
      path.lineTo(x + w / 2 - a, y);
      path.lineTo(x + w / 2, y - a);
      path.lineTo(x + w / 2 + a, y);
      path.arcTo(x + w, y, x + w, y + h, r);
      path.arcTo(x + w, y + h, x, y + h, r);
      path.arcTo(x, y + h, x, y, r);
      path.arcTo(x, y, x + w, y, r);
      path.closePath();
      return path;
    }

    paint() {
      if (this.element.hidden) return;
      const width = this.content.offsetWidth;
      const height = this.content.offsetHeight;
      const margin = 10;  // room around the popup for the arrow and the shadow
      if (width !== this.size.width || height !== this.size.height) {
        this.size = { width, height };
        this.path = this.buildPath({
          x: this.content.offsetLeft + margin, y: this.content.offsetTop + margin, width, height,
        });
        this.rebuilt = (this.rebuilt || 0) + 1;
      }
      const canvas = this.canvas;
      canvas.width = this.element.offsetWidth + 2 * margin;
      canvas.height = this.element.offsetHeight + 2 * margin;
      const context = canvas.getContext('2d');
      const style = getComputedStyle(this.element);
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.save();
      context.shadowOffsetX = 2;
      context.shadowOffsetY = 2;
      context.shadowBlur = 2;
      context.shadowColor = 'rgba(0, 0, 0, 0.1)';
      context.fillStyle = style.getPropertyValue('--shape-color').trim() || '#fff';
      context.fill(this.path);
      context.restore();
      if (style.borderTopStyle === 'solid') {
        context.lineWidth = parseFloat(style.borderTopWidth) || 1;
        context.strokeStyle = style.getPropertyValue('--shape-border-color').trim() || style.borderTopColor;
        context.stroke(this.path);
      }
    }
  };
})();
