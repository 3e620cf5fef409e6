// The filter boxes above the Topics and Groups lists: a list shows only the items whose name holds
// the box's text, letter case aside; an empty box shows them all. The items stay in the list and
// are only hidden, so the shown ones keep their place, their clicks and their menus, and a list
// filled again (a refresh, another connection) is filtered as soon as it is filled.
'use strict';

(() => {
  const Zq = (window.Zq ??= {});

  // An item's name: its opt attribute when it has one, else its text without the space that
  // follows an item's icon (cluster.js).
  function nameOf(item) {
    const opt = item.getAttribute('opt');
    if (opt !== null) return opt;
    const text = item.textContent;
    return item.className.startsWith('icon-') && text.startsWith(' ') ? text.slice(1) : text;
  }

  class ListFilter {
    constructor(input, list) {
      this.input = input;
      this.list = list;
      this.query = '';
      // The list's items by block, each with its lower-cased name and whether it is shown; made
      // when first needed after the list has changed, so typing never reads the items again.
      this.groups = null;
      // The groups far from the view still to be brought up to date, and the task that will.
      this.later = [];
      this.timer = undefined;
      // Runs before the next paint: a list filled while a filter is set never shows unfiltered.
      new MutationObserver(() => {
        this.cancel();
        this.groups = null;
        if (this.query !== '') this.apply();
      }).observe(list, { childList: true, subtree: true });
      input.addEventListener('input', () => this.set(input.value));
      // The names are read while the user moves to the box, not at the first key.
      input.addEventListener('focus', () => { this.groups ??= this.index(); });
    }

    set(text) {
      this.query = text.toLowerCase();
      this.apply();
    }

    index() {
      const groups = [];
      let loose = null;  // items outside the blocks (a topic just created is put first)
      for (const child of this.list.children) {
        if (child.tagName === 'LI') {
          if (loose === null) groups.push(loose = { block: null, items: [], count: -1, shows: -1 });
          loose.items.push(child);
        } else {
          groups.push({ block: child, items: Array.from(child.children), count: -1, shows: -1 });
          loose = null;
        }
      }
      for (const group of groups) {
        group.items = group.items.map((item) => ({ item, name: nameOf(item).toLowerCase(), shown: !item.hidden }));
      }
      return groups;
    }

    // Only what changes is written. A block left with no item to show is folded away whole and
    // its items are left as they are until it shows again: typing on in a long list touches a
    // few blocks, not thousands of items. The items of the blocks far from the view, which the
    // engine does not lay out, are brought up to date after the key stroke, a few blocks at a
    // time, so that a filter that hides items all through a long list does not hold up the next
    // key. The blocks near where the view will be are done at once, and so are those above it
    // that the engine lays out now, which it goes on laying out until the next frame. The other
    // blocks above it count what they show at once too, so that the view shows what they hold;
    // those below it are resized along with their items: resizing every block at once took most
    // of a key stroke's time, and where the blocks below the view end does not move what it
    // shows.
    apply() {
      const { query } = this;
      this.groups ??= this.index();
      this.cancel();
      const matches = (entry) => query === '' || entry.name.includes(query);
      // Which blocks the engine lays out now, and where each block will start, in the heights
      // the blocks count.
      let top = 0;
      for (const group of this.groups) {
        group.laidOut = laidOut(group);
        let count = 0;
        for (const entry of group.items) if (matches(entry)) count += 1;
        group.shows = count;
        group.top = top;
        top += count * ITEM_HEIGHT;
      }
      const { scrollTop, clientHeight } = this.list;
      // The view keeps its place unless the list becomes too short for it.
      const near = nearRange(Math.min(scrollTop, Math.max(0, top - clientHeight)), clientHeight);
      const later = [];
      for (const group of this.groups) {
        const { block } = group;
        if (block !== null && group.shows === 0) {
          if (!block.hidden) fold(block, true);
          group.count = 0;
          continue;
        }
        if (block !== null && block.hidden) fold(block, false);
        if (group.top < near[1]) resize(group);
        const end = group.top + group.shows * ITEM_HEIGHT;
        if (block === null || (group.top < near[1] && (group.laidOut || end > near[0]))) {
          show(group, matches);
        } else {
          later.push(group);
        }
      }
      this.later = later;
      this.slice(matches);
    }

    slice(matches) {
      if (this.later.length === 0) return;
      this.timer = setTimeout(() => {
        this.timer = undefined;
        for (const group of this.later.splice(0, SLICE_BLOCKS)) {
          resize(group);
          show(group, matches);
        }
        this.slice(matches);
      }, 0);
    }

    cancel() {
      clearTimeout(this.timer);
      this.timer = undefined;
      this.later = [];
    }

    // Whether items are still to be brought up to date.
    get busy() {
      return this.timer !== undefined;
    }

    // Brings every item up to date at once: for the keys that move through the list.
    flush() {
      const { query } = this;
      for (const group of this.later) {
        resize(group);
        show(group, (entry) => query === '' || entry.name.includes(query));
      }
      this.cancel();
    }
  }

  // An item's height on one line, as the blocks count it (main.css), and how many blocks one
  // task after a key stroke brings up to date.
  const ITEM_HEIGHT = 33;
  const SLICE_BLOCKS = 10;

  // Shows and hides the items of a group as the filter says.
  function show(group, matches) {
    for (const entry of group.items) {
      const shown = matches(entry);
      if (entry.shown !== shown) {
        entry.shown = shown;
        entry.item.hidden = !shown;
      }
    }
  }

  // A block with no item to show leaves the list's flow (main.css) and the accessibility tree.
  function fold(block, folded) {
    block.hidden = folded;
    if (folded) block.setAttribute('aria-hidden', 'true');
    else block.removeAttribute('aria-hidden');
  }

  // The stretch of a list, in the heights the blocks count, that is laid out or may come into
  // view at once: the view at `scrollTop` and two views above and below it.
  function nearRange(scrollTop, clientHeight) {
    const view = Math.max(clientHeight, 600);
    return [scrollTop - 2 * view, scrollTop + 3 * view];
  }

  // Whether the engine lays out a block's items now: it goes on doing so until the next frame,
  // wherever the block then is.
  function laidOut(group) {
    if (group.block === null || group.block.hidden) return false;
    const entry = group.items.find((e) => e.shown);
    return entry !== undefined && entry.item.checkVisibility({ contentVisibilityAuto: true });
  }

  // A block that is not laid out counts the items it shows, not the size it had when it was last
  // laid out (main.css), which may hold items now hidden.
  function resize(group) {
    const { block, shows: count } = group;
    if (block === null || group.count === count) return;
    group.count = count;
    if (count === group.items.length) group.block.style.removeProperty('contain-intrinsic-size');
    else group.block.style.setProperty('contain-intrinsic-size', `none ${count * ITEM_HEIGHT}px`);
  }

  // The keys of a filtered list: Down in the box goes to the first shown item; Up and Down move
  // between the shown items, Up from the first back to the box; Enter opens the item as a click
  // does. Only the item that has the focus is made focusable, so a long list costs nothing more.
  function shownItems(list) {
    return document.createTreeWalker(list, NodeFilter.SHOW_ELEMENT, {
      acceptNode(node) {
        if (node.hidden) return NodeFilter.FILTER_REJECT;
        return node.tagName === 'LI' ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
      },
    });
  }

  function focusItem(item) {
    if (!item) return false;
    item.tabIndex = -1;
    item.focus({ preventScroll: true });
    item.scrollIntoView({ block: 'nearest' });
    return true;
  }

  function wireKeys(input, list, filter) {
    input.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowDown') return;
      filter.flush();
      if (focusItem(shownItems(list).nextNode())) event.preventDefault();
    });
    list.addEventListener('keydown', (event) => {
      const item = event.target.closest('li');
      if (!item || !list.contains(item)) return;
      filter.flush();
      const walker = shownItems(list);
      walker.currentNode = item;
      if (event.key === 'ArrowDown') {
        focusItem(walker.nextNode());
      } else if (event.key === 'ArrowUp') {
        if (!focusItem(walker.previousNode())) input.focus();
      } else if (event.key === 'Enter' || event.key === ' ') {
        item.click();
      } else {
        return;
      }
      event.preventDefault();
    });
  }

  Zq.search = {
    ListFilter,
    // The filter of a list by its id ('topics', 'groups').
    filters: {},
  };

  for (const id of ['topics', 'groups']) {
    const input = document.getElementById(`${id}-filter`);
    const list = document.getElementById(id);
    Zq.search.filters[id] = new ListFilter(input, list);
    wireKeys(input, list, Zq.search.filters[id]);
  }
})();
